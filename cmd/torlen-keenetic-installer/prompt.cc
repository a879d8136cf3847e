#include "cmd/torlen-keenetic-installer/prompt.h"

#include <cstdlib>
#include <optional>

#include "util/text.h"

namespace torlen {
namespace {

// Every byte up to and including the first line feed, and not one byte
// more, so a later read gets the next line.  At the end of input or on a
// read error, whatever was read so far (maybe empty).
std::string readLine(int in) {
  std::string line;
  char c;
  while (console::readByte(in, c)) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

}  // namespace

Error prompt(std::string_view label, bool secret, std::string_view option, int in, int out,
             std::string* value) {
  if (!value->empty()) return Error();
  std::string line;
  size_t limit = 0;
  {
    // Echo goes off before the label appears, so nothing the operator types
    // after seeing it can be echoed.
    std::optional<console::EchoOff> echoOff;
    if (secret) echoOff.emplace(in);
    limit = console::lineLimit(in);
    console::writeAll(out, std::string(label) + ": ");
    line = readLine(in);
    if (echoOff && echoOff->active()) console::writeAll(out, "\n");
  }
  // Of a longer line the terminal keeps the limit's worth and the line
  // end, just as of a line exactly that long: both are refused.
  std::string_view body = line;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (limit != 0 && body.size() >= limit) {
    return Error::New(Error::Kind::kFailed,
                      "ответ дошёл до предела строки терминала (" + std::to_string(limit) +
                          " байт) и мог быть обрезан — передайте значение параметром " +
                          std::string(option));
  }
  if (secret) {
    // A password may begin or end with blanks: only the line end goes.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *value = line;
  } else {
    *value = std::string(trimSpace(line));
  }
  return Error();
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
