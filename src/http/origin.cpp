#include "http/origin.h"

#include <cctype>

namespace kelvra::http {

bool IsLoopbackName(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

std::string HostOnly(std::string_view hp) {
  if (!hp.empty() && hp[0] == '[') {
    auto close = hp.find(']');
    if (close == std::string_view::npos) return std::string(hp);
    return std::string(hp.substr(1, close - 1));
  }
  auto colon = hp.rfind(':');
  // A bare IPv6 address has several colons and no port.
  if (colon != std::string_view::npos && hp.find(':') == colon) return std::string(hp.substr(0, colon));
  return std::string(hp);
}

std::optional<std::string> OriginHost(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (char c : origin.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  std::string_view rest = origin.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  for (char c : authority)
    if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  return HostOnly(authority);
}

}  // namespace kelvra::http
