#include "http/auth.h"

#include <openssl/crypto.h>

#include <cctype>

#include "core/text.h"
#include "http/answers.h"

namespace kelvra::http {
namespace {

std::string BearerOf(const Request& req) {
  constexpr std::string_view kBearer = "Bearer ";
  std::string header = req.Header("Authorization");
  if (header.size() <= kBearer.size()) return {};
  for (size_t i = 0; i < kBearer.size(); ++i)  // the scheme is case-insensitive
    if (std::tolower(static_cast<unsigned char>(header[i])) != std::tolower(static_cast<unsigned char>(kBearer[i])))
      return {};
  return header.substr(kBearer.size());
}

bool BearsInstallToken(const Request& req, const TokenAuth& auth) {
  std::string bearer = BearerOf(req);
  return !bearer.empty() && SameSecret(bearer, auth.token);
}

bool Presents(const Request& req, const TokenAuth& auth) {
  if (BearsInstallToken(req, auth)) return true;
  std::string cookie = req.Cookie(TokenCookieName(auth.port));
  return !cookie.empty() && SameSecret(cookie, auth.token);
}

// Whether "/?token=" or "/?code=" of this request logs the browser in. A
// code is spent by asking.
bool LogsIn(const Request& req, const TokenAuth& auth) {
  if (req.method != "GET" || req.path != "/") return false;
  if (std::string offered = req.Query("token"); !offered.empty() && SameSecret(offered, auth.token)) return true;
  std::string code = req.Query("code");
  return !code.empty() && auth.login_codes && auth.login_codes->Redeem(code);
}

}  // namespace

std::string TokenCookieName(int port) { return "kelvra_token_" + std::to_string(port); }

std::string SessionTokenOf(const Request& req) {
  if (std::string s = req.Query("s"); !s.empty()) return s;
  return BearerOf(req);
}

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<Refusal> CheckToken(const Request& head, const TokenAuth& auth) {
  if (!auth.protect.NeedsToken(head) || Presents(head, auth)) return std::nullopt;
  if (auth.protect.TakesSessionToken(head.path) && auth.session_token_valid) {
    std::string s = SessionTokenOf(head);
    if (!s.empty() && auth.session_token_valid(s)) return std::nullopt;
  }
  return Refusal{401, "não autorizado"};
}

Handler WithTokenGuard(Handler next, TokenAuth auth) {
  return [next = std::move(next), auth = std::move(auth)](Request& req, ResponseWriter& w) {
    if (LogsIn(req, auth)) {
      // The secret leaves the address bar: the browser keeps the token as a
      // cookie that no script can read and no other site can send.
      w.SetHeader("Set-Cookie", TokenCookieName(auth.port) + "=" + auth.token + "; HttpOnly; SameSite=Strict; Path=/");
      w.SetHeader("Location", "/");
      w.SetHeader("Cache-Control", "no-store");
      w.WriteHeader(303);
      return;
    }
    if (auto refused = CheckToken(req, auth)) return WriteErr(w, refused->status, refused->message);
    // Past here a bearer under the session prefix (the MCP endpoint) is read
    // as an agent's session token: the install token is none, and goes no
    // further than this check.
    if (auth.protect.TakesSessionToken(req.path) && BearsInstallToken(req, auth))
      std::erase_if(req.headers, [](const auto& h) { return EqualFoldAscii(h.first, "Authorization"); });
    next(req, w);
  };
}

}  // namespace kelvra::http
