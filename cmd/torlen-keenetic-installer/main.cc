// The installer: the entry with the real installation sequence.
#include "cmd/torlen-keenetic-installer/entry.h"
#include "cmd/torlen-keenetic-installer/install.h"

int main(int argc, char** argv) { torlen::entry(argc, argv, torlen::run); }
