#include "remote/net.h"

namespace torlen {

Error resolvePort(const std::string& host, const std::string& port, std::string* number) {
  number->clear();
  int value = 0;
  if (!port.empty() && port.size() <= 5 &&
      port.find_first_not_of("0123456789") == std::string::npos) {
    value = std::stoi(port);
  } else if (!port.empty() && port.size() <= 32 &&
             port.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") ==
                 std::string::npos) {
    value = lookupService(port);
  }
  if (value < 1 || value > 65535) {
    return Error::New("address " + host + ":" + port + ": invalid port");
  }
  *number = std::to_string(value);
  return Error();
}

}  // namespace torlen
