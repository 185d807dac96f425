// The install-token guard in process: who passes, who gets 401, the cookie
// handed to a browser that opens the address with the token or a login code,
// and the origin and host checks in front of it.
#include "http/auth.h"

#include <gtest/gtest.h>

#include "http/guards.h"
#include "http/login_code.h"
#include "support/recorder.h"

using namespace kelvra;
using namespace kelvra::http;

namespace {

const std::string kToken(64, 'a');
constexpr int kPort = 7717;
const std::string kCookie = "kelvra_token_7717";
// What the API protects, as it tells the guards.
const Protected kProtected{
    .prefixes = {"/api/", "/mcp"}, .open = {{"GET", "/api/health"}, {"HEAD", "/api/health"}}, .session_prefix = "/mcp"};

int64_t g_now = 1'000'000;  // the login codes' clock
LoginCodes& Codes() {
  static LoginCodes codes([] { return g_now; });
  return codes;
}

Recorder Serve(const std::string& method, const std::string& target,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
  static Handler guarded =
      WithTokenGuard([](Request&, ResponseWriter& w) { w.Write("passou"); },
                     TokenAuth{.token = kToken,
                               .protect = kProtected,
                               .session_token_valid = [](std::string_view s) { return s == "sessao-viva"; },
                               .port = kPort,
                               .login_codes = &Codes()});
  Recorder w;
  Request req = MakeRequest(method, target);
  req.headers = std::move(headers);
  guarded(req, w);
  return w;
}

bool LoggedIn(const Recorder& w) {
  return w.status == 303 && w.headers.count("Set-Cookie") &&
         w.headers.at("Set-Cookie") == kCookie + "=" + kToken + "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace

TEST(TokenGuard, WhoPasses) {
  struct Case {
    const char* method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool passes;
  };
  const std::string wrong(64, 'b');
  const Case cases[] = {
      {"GET", "/api/health", {}, true},
      {"HEAD", "/api/health", {}, true},
      {"GET", "/", {}, true},  // the front end itself
      {"GET", "/projetos/x", {}, true},
      {"GET", "/assets/app.js", {}, true},
      {"GET", "/api", {}, true},            // "/api/" covers only the paths under it
      {"POST", "/mcpx", {}, true},          // "/mcp" covers itself and "/mcp/...", not a longer name
      {"GET", "/api/health/x", {}, false},  // the open route is that exact path
      {"GET", "/api/projects", {}, false},
      {"POST", "/api/health", {}, false},
      {"GET", "/api/events", {}, false},
      {"GET", "/api/sessions/x/term", {}, false},
      {"POST", "/mcp", {}, false},
      {"POST", "/mcp/", {}, false},
      {"GET", "/api/projects", {{"authorization", "Bearer " + kToken}}, true},
      {"GET", "/api/projects", {{"authorization", "bearer " + kToken}}, true},
      {"GET", "/api/projects", {{"authorization", "Bearer " + wrong}}, false},
      {"GET", "/api/projects", {{"authorization", "Bearer " + kToken.substr(1)}}, false},
      {"GET", "/api/projects", {{"authorization", kToken}}, false},
      {"GET", "/api/projects", {{"cookie", "a=1; " + kCookie + "=" + kToken + "; b=2"}}, true},
      {"GET", "/api/projects", {{"cookie", kCookie + "=" + wrong}}, false},
      {"GET", "/api/projects", {{"cookie", "x" + kCookie + "=" + kToken}}, false},
      // The cookie of a server on another port, or the name before it carried one.
      {"GET", "/api/projects", {{"cookie", "kelvra_token_3000=" + kToken}}, false},
      {"GET", "/api/projects", {{"cookie", "kelvra_token=" + kToken}}, false},
      {"GET", "/api/projects?token=" + kToken, {}, false},  // the query opens only "/"
      {"POST", "/mcp?s=sessao-viva", {}, true},
      {"POST", "/mcp?s=sessao-morta", {}, false},
      {"POST", "/mcp?s=sessao-morta", {{"authorization", "Bearer " + kToken}}, true},
      {"GET", "/api/projects?s=sessao-viva", {}, false},  // a session token opens only /mcp
      // The session token as a bearer, as ?s= does.
      {"POST", "/mcp", {{"authorization", "Bearer sessao-viva"}}, true},
      {"POST", "/mcp/x", {{"authorization", "bearer sessao-viva"}}, true},
      {"POST", "/mcp", {{"authorization", "Bearer sessao-morta"}}, false},
      {"POST", "/mcp", {{"authorization", "sessao-viva"}}, false},
      {"GET", "/api/projects", {{"authorization", "Bearer sessao-viva"}}, false},
      {"GET", "/api/events", {{"authorization", "Bearer sessao-viva"}}, false},
  };
  for (const auto& c : cases) {
    auto w = Serve(c.method, c.target, c.headers);
    if (c.passes) {
      EXPECT_EQ(w.body, "passou") << c.method << " " << c.target;
    } else {
      EXPECT_EQ(w.status, 401) << c.method << " " << c.target;
      EXPECT_EQ(w.body, "{\"error\":\"não autorizado\"}\n");
    }
  }
}

TEST(TokenGuard, OpeningTheAddressWithTheTokenSetsTheCookie) {
  auto w = Serve("GET", "/?token=" + kToken);
  EXPECT_TRUE(LoggedIn(w)) << w.status;
  EXPECT_EQ(w.headers["Location"], "/");
  EXPECT_EQ(TokenCookieName(kPort), kCookie);
  for (const std::string& target :
       {"/?token=" + std::string(64, 'b'), std::string("/?token="), "/?token=" + kToken + "x"}) {
    auto page = Serve("GET", target);
    EXPECT_EQ(page.body, "passou") << target;
    EXPECT_EQ(page.headers.count("Set-Cookie"), 0u) << target;
  }
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
}

TEST(TokenGuard, SessionTokenOfARequest) {
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  };
  const Case cases[] = {
      {"/mcp?s=abc", {}, "abc"},
      {"/mcp", {{"authorization", "Bearer abc"}}, "abc"},
      {"/mcp?s=abc", {{"authorization", "Bearer def"}}, "abc"},  // the address names it first
      {"/mcp?s=", {{"authorization", "Bearer def"}}, "def"},
      {"/mcp", {{"authorization", "Basic abc"}}, ""},
      {"/mcp", {}, ""},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest("POST", c.target);
    req.headers = c.headers;
    EXPECT_EQ(SessionTokenOf(req), c.want) << c.target;
  }
}

// What the MCP endpoint behind the guard reads as the caller's session: an
// agent's token, never the install token.
TEST(TokenGuard, TheInstallTokenIsNoSessionTokenBehindTheGuard) {
  Handler guarded =
      WithTokenGuard([](Request& req, ResponseWriter& w) { w.Write("sessao:" + SessionTokenOf(req)); },
                     TokenAuth{.token = kToken,
                               .protect = kProtected,
                               .session_token_valid = [](std::string_view s) { return s == "sessao-viva"; },
                               .port = kPort});
  struct Case {
    std::string target;
    std::string authorization;
    std::string seen;
  };
  const Case cases[] = {
      {"/mcp", "Bearer " + kToken, "sessao:"},
      {"/mcp?s=sessao-viva", "Bearer " + kToken, "sessao:sessao-viva"},
      {"/mcp", "Bearer sessao-viva", "sessao:sessao-viva"},
      {"/mcp?s=sessao-viva", "", "sessao:sessao-viva"},
  };
  for (const auto& c : cases) {
    Recorder w;
    Request req = MakeRequest("POST", c.target);
    if (!c.authorization.empty()) req.headers = {{"authorization", c.authorization}};
    guarded(req, w);
    EXPECT_EQ(w.body, c.seen) << c.target << " " << c.authorization;
  }
}

// A login code opens "/" once, within its minute; anything else gets the
// front end (which shows how to get in) and no cookie.
TEST(LoginCode, OneUseWithinItsLifetime) {
  const std::string code = Codes().Issue();
  EXPECT_EQ(code.size(), 64u);
  struct Step {
    std::string target;
    int64_t advance_ms;  // before the request
    bool logs_in;
  };
  const std::string other(64, 'c');
  const Step steps[] = {
      {"/?code=" + other, 0, false},           // a wrong code
      {"/?code=", 0, false},                   // an empty one
      {"/?code=" + code.substr(1), 0, false},  // cut short
      {"/?code=" + code, LoginCodes::kLifetimeMs - 1, true},
      {"/?code=" + code, 0, false},              // spent
      {"/api/projects?code=" + code, 0, false},  // only "/" takes it
  };
  for (const auto& s : steps) {
    g_now += s.advance_ms;
    auto w = Serve("GET", s.target);
    if (s.logs_in) {
      EXPECT_TRUE(LoggedIn(w)) << s.target;
      EXPECT_EQ(w.headers["Location"], "/");
    } else {
      EXPECT_EQ(w.headers.count("Set-Cookie"), 0u) << s.target;
      EXPECT_NE(w.status, 303) << s.target;
    }
  }

  // Expired: one millisecond late is too late, and the code is gone after.
  const std::string late = Codes().Issue();
  g_now += LoginCodes::kLifetimeMs;
  EXPECT_FALSE(LoggedIn(Serve("GET", "/?code=" + late)));
  g_now -= LoginCodes::kLifetimeMs;
  EXPECT_FALSE(LoggedIn(Serve("GET", "/?code=" + late)));

  // A new code replaces the one before it.
  const std::string first = Codes().Issue();
  const std::string second = Codes().Issue();
  EXPECT_NE(first, second);
  EXPECT_FALSE(LoggedIn(Serve("GET", "/?code=" + first)));
  EXPECT_TRUE(LoggedIn(Serve("GET", "/?code=" + second)));
}

TEST(SiteGuard, OnlyThisServersOriginAndHost) {
  struct Case {
    const char* path;
    const char* origin;  // "" = no Origin header
    const char* host;    // "" = no Host header
    int want;            // 0 = admitted
    const char* error = "";
    OwnOrigin own = {kPort, false};
  };
  const Case cases[] = {
      {"/api/projects", "", "127.0.0.1:7717", 0},  // a program: no Origin
      {"/api/projects", "", "", 0},
      {"/api/projects", "http://127.0.0.1:7717", "127.0.0.1:7717", 0},
      {"/api/projects", "http://localhost:7717", "localhost:7717", 0},
      {"/api/projects", "http://LOCALHOST:7717", "localhost:7717", 0},
      {"/api/projects", "http://127.0.0.1:3000", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "http://localhost:5173", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "http://127.0.0.1", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "http://127.0.0.1:77170", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "http://127.0.0.1:7717/", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "http://u@127.0.0.1:7717", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "https://127.0.0.1:7717", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "ws://127.0.0.1:7717", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "http://[::1]:7717", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "http://[::1]:7717", "[::1]:7717", 0, "", {kPort, true}},
      {"/api/projects", "http://[::1]:3000", "[::1]:7717", 403, "origem não permitida", {kPort, true}},
      {"/api/projects", "http://evil.example:7717", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "null", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/projects", "http://127.0.0.1:7717", "127.0.0.1:7717", 403, "origem não permitida", {0, false}},
      {"/api/events", "http://127.0.0.1:3000", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/mcp", "http://127.0.0.1:3000", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/mcp/x", "http://localhost:3000", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/", "http://127.0.0.1:3000", "127.0.0.1:7717", 0},  // only API paths check the origin
      {"/mcpx", "http://127.0.0.1:3000", "127.0.0.1:7717", 0},
      {"/api/health", "http://127.0.0.1:3000", "127.0.0.1:7717", 403, "origem não permitida"},  // open, still same-site
      // The Host names this server: a loopback name and its port.
      {"/", "", "127.0.0.1:3000", 403, "host não permitido"},
      {"/", "", "localhost", 403, "host não permitido"},
      {"/", "", "evil.example:7717", 403, "host não permitido"},
      {"/", "", "[::1]:7717", 0},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest("GET", c.path);
    if (*c.origin) req.headers.emplace_back("origin", c.origin);
    if (*c.host) req.headers.emplace_back("host", c.host);
    auto refused = CheckSite(req, kProtected, c.own, true);
    const std::string what = std::string(c.path) + " " + c.origin + " " + c.host;
    if (c.want == 0) {
      EXPECT_FALSE(refused) << what << ": " << refused->message;
    } else {
      ASSERT_TRUE(refused) << what;
      EXPECT_EQ(refused->status, c.want) << what;
      EXPECT_EQ(refused->message, c.error) << what;
    }
  }
  // Listening beyond loopback (chosen by the user): the Host is not checked, the Origin still is.
  Request lan = MakeRequest("GET", "/api/projects");
  lan.headers = {{"host", "mybox.lan:7717"}};
  EXPECT_FALSE(CheckSite(lan, kProtected, {kPort, false}, false));
  lan.headers.emplace_back("origin", "http://127.0.0.1:3000");
  EXPECT_TRUE(CheckSite(lan, kProtected, {kPort, false}, false));
}
