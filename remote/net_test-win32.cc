/*
 * Binds a loopback socket without listening, reads back its port and closes it, all between a
 * paired Winsock start-up and clean-up.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "remote/net_test_support.h"

namespace torlen {

std::string closedLoopbackPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return "";
  std::string port;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Port zero from addr{} lets the system choose; getsockname then overwrites addr with the
    // choice.
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = std::to_string(ntohs(addr.sin_port));
    }
    closesocket(s);
  }
  WSACleanup();
  return port;
}

}  // namespace torlen
