#include "remote/net.h"

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "remote/net_platform.h"

namespace torlen {
namespace {

using net_platform::Clock;
using net_platform::kWordedCodes;

std::string describe(int code) {
  static const char* const kWords[net_platform::kWordedCount] = {
      "соединение отклонено", "время ожидания истекло", "узел недоступен",
      "сеть недоступна",      "соединение сброшено",    "адрес недоступен",
  };
  for (int kind = 0; kind < net_platform::kWordedCount; ++kind) {
    if (code == kWordedCodes[kind]) return kWords[kind];
  }
  return net_platform::errorText(code);
}

// A connection failure with the system's code, of the kind that code
// means: the router said no, or did not answer in time.
Error failure(const std::string& where, int code) {
  Error::Kind kind = Error::Kind::kFailed;
  if (code == kWordedCodes[net_platform::kRefused]) kind = Error::Kind::kRefused;
  if (code == kWordedCodes[net_platform::kTimedOut]) kind = Error::Kind::kTimeout;
  return Error::New(kind, where + ": " + describe(code));
}

// What the resolver's helper thread hands back.  It is shared with the
// thread, which may outlive connectTcp.
struct NameLookup {
  int rc = 0;
  std::vector<net_platform::Address> addresses;
};

}  // namespace

Error connectTcp(const std::string& host, const std::string& port,
                 std::chrono::milliseconds limit, SocketHandle* out) {
  const auto deadline = Clock::now() + limit;
  const std::string where = "подключение к " + host + ":" + port;
  const Error timed_out = Error::New(Error::Kind::kTimeout,
                                    where + ": время ожидания истекло (" +
                                        std::to_string(limit.count() / 1000) + " с)");
  if (const int err = net_platform::startSockets()) return failure(where, err);

  // The system's resolver has no time limit of its own: it runs on a helper
  // thread that is left behind if the deadline passes first.
  auto lookup = std::make_shared<NameLookup>();
  std::promise<void> done;
  std::future<void> resolved = done.get_future();
  std::thread([lookup, host, port, p = std::move(done)]() mutable {
    lookup->rc = net_platform::resolve(host, port, &lookup->addresses);
    p.set_value();
  }).detach();
  if (resolved.wait_until(deadline) != std::future_status::ready) {
    return timed_out;
  }
  if (lookup->rc != 0) {
    return Error::New(Error::Kind::kFailed,
                      where + ": адрес не найден (" + net_platform::resolverText(lookup->rc) + ")");
  }

  int last = kWordedCodes[net_platform::kRefused];
  for (const net_platform::Address& address : lookup->addresses) {
    last = net_platform::connectAddress(address, deadline, out);
    if (last == 0) return Error();
    if (last == kWordedCodes[net_platform::kTimedOut]) return timed_out;
  }
  return failure(where, last);
}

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
    return Error::New(Error::Kind::kFailed, "address " + host + ":" + port + ": invalid port");
  }
  *number = std::to_string(value);
  return Error();
}

}  // namespace torlen
