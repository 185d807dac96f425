/*
 * Reads single values out of a request: headers, query parameters, path values and cookies, with
 * the percent decoding they need. Each lookup scans the stored text anew and returns a copy, so
 * results stay valid after the request changes. An absent value and an empty one both read as "";
 * for headers, HasHeader tells them apart.
 */
#include "core/text.h"
#include "http/http.h"

namespace kelvra::http {
namespace {

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Broken escapes stay as written: "100%" and "%zz" come out unchanged. "%2B" becomes 2*16+11 =
    // 43, a '+', which is not examined again and so does not turn into a space.
    if (s[i] == '+' && plus_is_space)
      out.push_back(' ');
    else if (s[i] == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2])));
      i += 2;
    } else
      out.push_back(s[i]);
  }
  return out;
}

namespace {
std::string QueryUnescape(std::string_view s) { return PercentDecode(s, true); }
}  // namespace

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldAscii(k, name)) return v;
  return "";
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldAscii(k, name)) return true;
  return false;
}

std::string Request::Query(std::string_view key) const {
  std::string_view q = raw_query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    size_t eq = pair.find('=');
    // Splitting comes before decoding, so an escaped separator stays data: "a%3Db=1%262" has the
    // name "a=b" and the value "1&2".
    std::string k = QueryUnescape(pair.substr(0, eq));
    if (k == key) return eq == std::string_view::npos ? "" : QueryUnescape(pair.substr(eq + 1));
  }
  return "";
}

std::string Request::PathValue(std::string_view name) const {
  auto it = path_values.find(name);
  return it == path_values.end() ? "" : it->second;
}

std::string Request::Cookie(std::string_view name) const {
  // The views below point into this copy, so it has to live as long as the loop.
  std::string all = Header("Cookie");
  std::string_view rest = all;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view pair = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    // Cut at the first '=', so a value may contain '=' itself. It is returned as sent, without
    // percent decoding.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return "";
}

// Without hooks the token has no source behind it and never fires.
std::stop_token Request::StopToken() const { return hooks ? hooks->ClientGone() : std::stop_token{}; }

}  // namespace kelvra::http
