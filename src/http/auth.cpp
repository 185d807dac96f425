#include "http/auth.h"

#include <openssl/crypto.h>

#include <cctype>

#include "http/answers.h"

namespace kelvra::http {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool NeedsToken(const Request& req) {
  if (req.path == "/api/health" && (req.method == "GET" || req.method == "HEAD")) return false;
  return StartsWith(req.path, "/api/") || req.path == "/mcp" || StartsWith(req.path, "/mcp/");
}

std::string_view BearerOf(std::string_view header) {
  constexpr std::string_view kBearer = "Bearer ";
  if (header.size() <= kBearer.size()) return {};
  for (size_t i = 0; i < kBearer.size(); ++i)  // the scheme is case-insensitive
    if (std::tolower(static_cast<unsigned char>(header[i])) != std::tolower(static_cast<unsigned char>(kBearer[i])))
      return {};
  return header.substr(kBearer.size());
}

bool Presents(const Request& req, const TokenAuth& auth) {
  std::string authorization = req.Header("Authorization");
  if (std::string_view bearer = BearerOf(authorization); !bearer.empty() && SameSecret(bearer, auth.token)) return true;
  std::string cookie = req.Cookie(kTokenCookie);
  return !cookie.empty() && SameSecret(cookie, auth.token);
}

}  // namespace

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Handler WithTokenGuard(Handler next, TokenAuth auth) {
  return [next = std::move(next), auth = std::move(auth)](Request& req, ResponseWriter& w) {
    if (req.method == "GET" && req.path == "/") {
      std::string offered = req.Query("token");
      if (!offered.empty() && SameSecret(offered, auth.token)) {
        // The token leaves the address bar: the browser keeps it as a cookie
        // that no script can read and no other site can send.
        w.SetHeader("Set-Cookie", std::string(kTokenCookie) + "=" + auth.token + "; HttpOnly; SameSite=Strict; Path=/");
        w.SetHeader("Location", "/");
        w.SetHeader("Cache-Control", "no-store");
        w.WriteHeader(303);
        return;
      }
    }
    if (NeedsToken(req) && !Presents(req, auth)) {
      std::string s = req.path == "/mcp" || StartsWith(req.path, "/mcp/") ? req.Query("s") : std::string();
      if (s.empty() || !auth.session_token_valid || !auth.session_token_valid(s))
        return WriteErr(w, 401, "não autorizado");
    }
    next(req, w);
  };
}

}  // namespace kelvra::http
