/*
 * Turns an address text into a listening TCP socket and reports where it ended up.
 * ListenWithFallback splits the address, parses the port and calls ListenOnce for one port after
 * another until a socket listens. ListenOnce resolves the host, binds and listens, then hands the
 * descriptor to Describe, which asks the system for the bound address, so a port the system chose
 * is known too. When no port works, the last error is wrapped as the reason.
 */
#include "http/listen.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fs.h"
#include "core/unique_fd.h"

namespace kelvra::http {

Result<HostPort> SplitHostPort(const std::string& addr) {
  auto missing = [&](const char* why) { return Fail(fmt::format("address {}: {}", addr, why)); };
  if (!addr.empty() && addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string::npos) return missing("missing ']' in address");
    // A colon must follow the bracket: "[::1]" and "[::1]x" fail, while "[::1]:" passes with an
    // empty port.
    if (close + 1 >= addr.size() || addr[close + 1] != ':') return missing("missing port in address");
    return HostPort{addr.substr(1, close - 1), addr.substr(close + 2)};
  }
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return missing("missing port in address");
  // The first and last colon must be the same one, so an unbracketed "::1:7717" is refused instead
  // of being split at a guess.
  if (addr.find(':') != colon) return missing("too many colons in address");
  return HostPort{addr.substr(0, colon), addr.substr(colon + 1)};
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

std::string ListenAddress(const std::string& addr, int port) {
  if (port == 0) return addr;
  auto hp = SplitHostPort(addr);
  // Returned unchanged, so that SplitHostPort reports the error when the address is listened on.
  if (!hp) return addr;
  return JoinHostPort(hp->host, std::to_string(port));
}

namespace {

Result<int> ParsePort(const std::string& text) {
  if (text.empty()) return 0;  // ":" alone means any port
  int v = 0;
  for (char c : text) {
    // The size test runs before the next digit is added, so v stays below 655360 and cannot
    // overflow. "70000" still passes here; the range test in ListenWithFallback stops it.
    if (c < '0' || c > '9' || v > 65535) return Fail(fmt::format("strconv.Atoi: parsing \"{}\": invalid syntax", text));
    v = v * 10 + (c - '0');
  }
  return v;
}

Listener Describe(int fd) {
  Listener l;
  l.fd = fd;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    l.port = ntohs(a->sin6_port);
    l.address = JoinHostPort(buf, std::to_string(l.port));
    l.loopback =
        IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) || (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127);
    l.ipv6 = true;
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) l.browser_host = "[::1]";
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    l.port = ntohs(a->sin_port);
    l.address = JoinHostPort(buf, std::to_string(l.port));
    l.loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  return l;
}

// One listen attempt on host:port ("" = every interface, both IP versions).
Result<Listener> ListenOnce(const std::string& host, int port) {
  std::string where = JoinHostPort(host, std::to_string(port));
  auto fail = [&](const char* op, int err) {
    return Fail(fmt::format("listen tcp {}: {}: {}", where, op, fs::ErrnoText(err)));
  };
  sockaddr_storage ss{};
  socklen_t len = 0;
  bool dual = false;
  if (host.empty()) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
    dual = true;
  } else {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) return Fail(fmt::format("listen tcp {}: lookup {}: {}", where, host, gai_strerror(rc)));
    // Prefer IPv4, as "localhost" should mean 127.0.0.1.
    addrinfo* pick = res;
    for (addrinfo* p = res; p; p = p->ai_next)
      if (p->ai_family == AF_INET) {
        pick = p;
        break;
      }
    // Copied out because freeaddrinfo releases the list that pick points into.
    std::memcpy(&ss, pick->ai_addr, pick->ai_addrlen);
    len = pick->ai_addrlen;
    // The lookup was given no service, so the port is filled in here, in the struct of the chosen
    // family.
    if (ss.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(static_cast<uint16_t>(port));
    else
      reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(static_cast<uint16_t>(port));
    freeaddrinfo(res);
  }
  UniqueFd sock(socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock && dual) {  // no IPv6 on this machine: every IPv4 interface instead
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    // Cleared first, so no bytes of the IPv6 address remain in the storage the IPv4 one reuses.
    ss = {};
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
    dual = false;
    sock.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  }
  if (!sock) return fail("socket", errno);
  const int fd = sock.Get();
  int one = 1, zero = 0;
  // Lets a restarted server bind its port while old connections linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Has to come before bind. With V6ONLY off, this one IPv6 socket takes IPv4 clients as well.
  if (dual) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return fail("bind", errno);
  if (listen(fd, SOMAXCONN) != 0) return fail("listen", errno);
  // Ownership leaves the UniqueFd here; from now on the descriptor belongs to whoever holds the
  // Listener.
  return Describe(sock.Release());
}

}  // namespace

Result<Listener> ListenWithFallback(const std::string& addr, int tries) {
  auto hp = SplitHostPort(addr);
  if (!hp) return Fail(hp.error());
  auto port = ParsePort(hp->port);
  if (!port) return Fail(port.error());
  // One attempt only: counting on from 0 would turn "any port" into the fixed port 1.
  if (*port == 0) return ListenOnce(hp->host, 0);
  Error last("nenhuma tentativa");
  for (int i = 0; i < tries; ++i) {
    // Starting at 65534 with 5 tries, just 65534 and 65535 are attempted. If no attempt is made at
    // all, the initial text of `last` is the reported reason.
    if (*port + i > 65535) break;
    // Any failure moves on to the next port, a failed lookup as much as a taken port.
    auto l = ListenOnce(hp->host, *port + i);
    if (l) return l;
    last = l.error();
  }
  return Fail(Wrap(fmt::format("nenhuma porta livre a partir de {}", addr), last));
}

}  // namespace kelvra::http
