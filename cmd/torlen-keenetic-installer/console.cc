// The platform-neutral part of the console.
#include "cmd/torlen-keenetic-installer/console.h"

namespace torlen::console {

void printLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeAll(kStdout, line);
}

}  // namespace torlen::console
