#include "remote/hostport.h"

namespace torlen {
namespace {

Error addrError(std::string_view addr, std::string_view why) {
  if (addr.empty()) return Error::New(Error::Kind::kFailed, std::string(why));
  std::string text = "address ";
  text += addr;
  text += ": ";
  text += why;
  return Error::New(Error::Kind::kFailed, std::move(text));
}

}  // namespace

Error splitHostPort(std::string_view hostport, std::string* host, std::string* port) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  host->clear();
  port->clear();

  // The port starts after the last colon.
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return addrError(hostport, kMissingPort);

  std::string_view h;
  size_t noOpenFrom = 0;   // no '[' may follow this position
  size_t noCloseFrom = 0;  // no ']' may follow this position
  if (hostport[0] == '[') {
    // The first ']' must stand just before the last ':'.
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) return addrError(hostport, "missing ']' in address");
    if (end + 1 == hostport.size()) return addrError(hostport, kMissingPort);
    if (end + 1 != colon) {
      // Either ']' is not followed by a colon, or that colon is not the last.
      if (hostport[end + 1] == ':') return addrError(hostport, kTooManyColons);
      return addrError(hostport, kMissingPort);
    }
    h = hostport.substr(1, end - 1);
    noOpenFrom = 1;
    noCloseFrom = end + 1;
  } else {
    h = hostport.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return addrError(hostport, kTooManyColons);
  }
  if (hostport.find('[', noOpenFrom) != std::string_view::npos) {
    return addrError(hostport, "unexpected '[' in address");
  }
  if (hostport.find(']', noCloseFrom) != std::string_view::npos) {
    return addrError(hostport, "unexpected ']' in address");
  }
  host->assign(h);
  port->assign(hostport.substr(colon + 1));
  return Error();
}

}  // namespace torlen
