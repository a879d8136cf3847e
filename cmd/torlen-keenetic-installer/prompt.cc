#include "cmd/torlen-keenetic-installer/prompt.h"

#include <cstdlib>
#include <optional>

#include "util/text.h"

namespace torlen {

std::string readLine(int in) {
  std::string line;
  char c;
  while (console::readByte(in, c)) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

void prompt(std::string& value, std::string_view label, bool secret, int in,
            int out) {
  if (!value.empty()) return;
  std::string line;
  {
    // Echo goes off before the label appears, so nothing the operator types
    // after seeing it can be echoed.
    std::optional<console::EchoOff> echoOff;
    if (secret) echoOff.emplace(in);
    console::writeAll(out, std::string(label) + ": ");
    line = readLine(in);
    if (echoOff && echoOff->active()) console::writeAll(out, "\n");
  }
  if (secret) {
    // A password may begin or end with blanks: only the line end goes.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    value = line;
  } else {
    value = std::string(trimSpace(line));
  }
}

std::string errorLine(std::string_view message) {
  std::string line = "✗ ";
  line += message;
  line += '\n';
  return line;
}

void fatal(std::string_view message) {
  console::writeAll(console::kStderr, errorLine(message));
  console::finish(1);
}

}  // namespace torlen
