// Opening the listening socket, moving to the next port when one is taken.
#pragma once

#include <string>

#include "core/error.h"

namespace kelvra::http {

struct HostPort {
  std::string host, port;
};
// "[::1]:7717" -> {"::1", "7717"}; ":7717" -> {"", "7717"}.
Result<HostPort> SplitHostPort(const std::string& addr);
// Host and port joined, the host in brackets when it contains a colon.
std::string JoinHostPort(const std::string& host, const std::string& port);

// addr with its port replaced by `port` when port != 0 and addr splits.
std::string ListenAddress(const std::string& addr, int port);

struct Listener {
  int fd = -1;
  int port = 0;
  std::string address;  // as the system reports it: 127.0.0.1:7717, [::1]:7717, [::]:7717
  bool loopback = false;
  bool ipv6 = false;  // an IPv6 socket (::1, or :: for every interface): [::1] reaches it
  // The host a browser on this machine opens: "[::1]" when the socket is on ::1 alone, else "127.0.0.1".
  std::string browser_host = "127.0.0.1";
};

// Listens on addr, or on the next ports up to `tries` in all; port 0 lets the
// system choose.
Result<Listener> ListenWithFallback(const std::string& addr, int tries);

}  // namespace kelvra::http
