/*
 * Decides whether the text of an Origin or Host header names this server. ParseAuthority splits it
 * into a lower-cased host and a port; the public checks compare the host with the loopback names,
 * and IsOwnOrigin and IsOwnHost also compare the port. Text that does not parse matches nothing,
 * so a malformed header counts as foreign.
 */
#include "http/origin.h"

#include "core/text.h"

namespace kelvra::http {
namespace {

struct Authority {
  std::string host;  // without IPv6 brackets, lower case
  int port = 0;
};

// "host", "host:port" or "[v6]:port" with a port of digits only; an absent
// port is http's 80.
std::optional<Authority> ParseAuthority(std::string_view hp) {
  Authority a;
  std::string_view host = hp, port;
  if (!hp.empty() && hp[0] == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = hp.substr(1, close - 1);
    // Only ":port" may follow the bracket: "[::1]" means port 80, while "[::1]:" and "[::1]x"
    // fail.
    std::string_view rest = hp.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (auto colon = hp.find(':'); colon != std::string_view::npos) {
    // Cut at the first colon, so an unbracketed "::1" leaves an empty host and is refused below.
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) {
    a.port = 80;
  } else {
    // Five digits keep the sum at 99999 or less, so it cannot overflow. A value above 65535 is not
    // refused here, but equals no real listening port.
    if (port.size() > 5) return std::nullopt;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      a.port = a.port * 10 + (c - '0');
    }
  }
  a.host = LowerAscii(host);
  return a;
}

}  // namespace

bool IsLoopbackName(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

bool IsOwnOrigin(std::string_view origin, const OwnOrigin& own) {
  constexpr std::string_view kScheme = "http://";
  if (own.port <= 0 || origin.size() <= kScheme.size() || !EqualFoldAscii(origin.substr(0, kScheme.size()), kScheme))
    return false;
  // A browser sends the bare origin: no user, path, query or fragment.
  std::string_view authority = origin.substr(kScheme.size());
  if (authority.find_first_of("/?#@ \t\r\n") != std::string_view::npos) return false;
  auto a = ParseAuthority(authority);
  if (!a || a->port != own.port) return false;
  // Without own.ipv6, a page on [::1] with the same port may belong to another program listening
  // there.
  return a->host == "127.0.0.1" || a->host == "localhost" || (own.ipv6 && a->host == "::1");
}

bool IsOwnHost(std::string_view host, const OwnOrigin& own) {
  auto a = ParseAuthority(host);
  return own.port > 0 && a && a->port == own.port && IsLoopbackName(a->host);
}

std::optional<OwnOrigin> OwnOriginOfHost(std::string_view host) {
  auto a = ParseAuthority(host);
  if (!a || !IsLoopbackName(a->host)) return std::nullopt;
  return OwnOrigin{a->port, a->host == "::1"};
}

}  // namespace kelvra::http
