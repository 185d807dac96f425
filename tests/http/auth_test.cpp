// The install-token guard in process: who passes, who gets 401, and the
// cookie handed to a browser that opens the address with the token.
#include <gtest/gtest.h>

#include "http/auth.h"
#include "support/recorder.h"

using namespace kelvra;
using namespace kelvra::http;

namespace {

const std::string kToken(64, 'a');

Recorder Serve(const std::string& method, const std::string& target,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
  static Handler guarded = WithTokenGuard([](Request&, ResponseWriter& w) { w.Write("passou"); },
                                          TokenAuth{kToken, [](std::string_view s) { return s == "sessao-viva"; }});
  Recorder w;
  Request req = MakeRequest(method, target);
  req.headers = std::move(headers);
  guarded(req, w);
  return w;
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
      {"GET", "/api/projects", {{"cookie", "a=1; kelvra_token=" + kToken + "; b=2"}}, true},
      {"GET", "/api/projects", {{"cookie", "kelvra_token=" + wrong}}, false},
      {"GET", "/api/projects", {{"cookie", "xkelvra_token=" + kToken}}, false},
      {"GET", "/api/projects?token=" + kToken, {}, false},  // the query opens only "/"
      {"POST", "/mcp?s=sessao-viva", {}, true},
      {"POST", "/mcp?s=sessao-morta", {}, false},
      {"POST", "/mcp?s=sessao-morta", {{"authorization", "Bearer " + kToken}}, true},
      {"GET", "/api/projects?s=sessao-viva", {}, false},  // a session token opens only /mcp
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
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(w.headers["Location"], "/");
  EXPECT_EQ(w.headers["Set-Cookie"], "kelvra_token=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  for (const std::string& target : {"/?token=" + std::string(64, 'b'), std::string("/?token="), "/?token=" + kToken + "x"}) {
    auto page = Serve("GET", target);
    EXPECT_EQ(page.body, "passou") << target;
    EXPECT_EQ(page.headers.count("Set-Cookie"), 0u) << target;
  }
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
}
