/*
 * Copies main's argc arguments byte for byte into strings the caller owns.
 */
#include "cmd/torlen-keenetic-installer/args.h"

namespace torlen {

std::vector<std::string> commandLine(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace torlen
