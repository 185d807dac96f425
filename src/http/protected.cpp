/*
 * Answers from method and path whether a request falls under the Origin check, the install token
 * or the session token, with UnderPrefix as the shared prefix test.
 */
#include "http/protected.h"

#include <algorithm>

namespace kelvra::http {

bool UnderPrefix(std::string_view path, std::string_view prefix) {
  // An empty prefix covers nothing, so an empty session_prefix admits no session token; back()
  // below also needs at least one character.
  if (prefix.empty() || !path.starts_with(prefix)) return false;
  return prefix.back() == '/' || path.size() == prefix.size() || path[prefix.size()] == '/';
}

bool Protected::Covers(std::string_view path) const {
  return std::ranges::any_of(prefixes, [&](const std::string& p) { return UnderPrefix(path, p); });
}

bool Protected::NeedsToken(const Request& req) const {
  // Method and path must both be equal, so a route opened for GET still needs the token for POST.
  if (std::ranges::any_of(open, [&](const Route& r) { return r.method == req.method && r.path == req.path; }))
    return false;
  return Covers(req.path);
}

bool Protected::TakesSessionToken(std::string_view path) const { return UnderPrefix(path, session_prefix); }

}  // namespace kelvra::http
