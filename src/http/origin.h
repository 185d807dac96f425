// Which hosts count as this machine for the cross-site and DNS-rebinding checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvra::http {

// "127.0.0.1", "localhost" or "::1".
bool IsLoopbackName(std::string_view host);
// Host of a Host header value with port and IPv6 brackets removed.
std::string HostOnly(std::string_view hostport);
// Host of an Origin header ("http://localhost:5173" -> "localhost"); nullopt
// when it does not parse as a URL with a host.
std::optional<std::string> OriginHost(std::string_view origin);

}  // namespace kelvra::http
