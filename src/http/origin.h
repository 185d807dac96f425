// Which hosts and origins count as this server for the cross-site and
// DNS-rebinding checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvra::http {

// Where a browser reaches this server: plain http on a loopback name and the
// port it listens on. Port 0 (no listener, as in-process tests) matches no
// origin and no host.
struct OwnOrigin {
  int port = 0;
  bool ipv6 = false;  // listening where [::1] reaches it
};

// "127.0.0.1", "localhost" or "::1".
bool IsLoopbackName(std::string_view host);

// Whether an Origin header is a page of this server: "http://127.0.0.1:<port>",
// "http://localhost:<port>", and "http://[::1]:<port>" when own.ipv6. Any
// other scheme, host or port (another local dev server) is foreign.
bool IsOwnOrigin(std::string_view origin, const OwnOrigin& own);
// Whether a Host header names this server: a loopback name with its port.
bool IsOwnHost(std::string_view host, const OwnOrigin& own);
// The own origin of a server reached through this Host header, for a check
// that does not know the listening port (the WebSocket handshake): its port,
// and [::1] only when the Host is [::1]. nullopt unless the Host is a loopback
// name.
std::optional<OwnOrigin> OwnOriginOfHost(std::string_view host);

}  // namespace kelvra::http
