// SPDX-License-Identifier: Apache-2.0
// Preloaded into the tests' own pcscd. The vpcd driver listens for card programs on every
// interface; this keeps its ports on the loopback interface, where the card programs connect.

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

extern "C" __attribute__((visibility("default"))) int bind(int socket, const sockaddr* address,
                                                            socklen_t length) {
  using BindFunction = int (*)(int, const sockaddr*, socklen_t);
  static const auto systemBind = reinterpret_cast<BindFunction>(dlsym(RTLD_NEXT, "bind"));
  if (address && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in local;
    std::memcpy(&local, address, sizeof local);
    if (local.sin_addr.s_addr == htonl(INADDR_ANY)) {
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return systemBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
  }
  if (address && address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 local;
    std::memcpy(&local, address, sizeof local);
    if (std::memcmp(&local.sin6_addr, &in6addr_any, sizeof in6addr_any) == 0) {
      local.sin6_addr = in6addr_loopback;
      return systemBind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
  }
  return systemBind(socket, address, length);
}
