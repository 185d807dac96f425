/*
 * Exercises routing, the origin, host and token checks, and the folder listing by handing built
 * requests straight to ServeHTTP and reading the answer from a Recorder, without a socket. The two
 * guard tests also call Admit, which judges the request head before a body is read and must agree
 * with ServeHTTP on status and message. The folder tests build a tree in a temporary directory and
 * point KELVRA_HOME at it, which is state of the whole process, so it is set before each test and
 * cleared after it. Host parsing and the choice between 404 and 500 are tested without a server.
 */
#include "httpapi/server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "core/uuid.h"
#include "http/answers.h"
#include "http/origin.h"
#include "support/recorder.h"

using namespace kelvra;
using namespace kelvra::http;
using namespace kelvra::httpapi;
namespace sfs = std::filesystem;

namespace {
// The given headers replace those of the built request, so a call without the last argument
// carries none at all, not even a host.
Recorder Call(const Server& s, const std::string& method, const std::string& target,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
  Recorder w;
  Request req = MakeRequest(method, target);
  req.headers = std::move(headers);
  s.ServeHTTP(req, w);
  return w;
}
}  // namespace

TEST(Server, HealthAndStaticFallbacks) {
  Server s(Deps{}, true);
  auto h = Call(s, "GET", "/api/health");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.headers["Content-Type"], "application/json");
  EXPECT_EQ(h.body, "{\"status\":\"ok\"}\n");

  // A path outside the API that matches no asset gets the index page with 200, so reloading a
  // client-side route works. It is the same page as for "/".
  auto index = Call(s, "GET", "/projects/abc");  // client-side route
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("<title>Kelvra</title>"), std::string::npos);
  EXPECT_EQ(index.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(Call(s, "GET", "/").body, index.body);

  auto icon = Call(s, "GET", "/favicon.svg");
  EXPECT_EQ(icon.headers["Content-Type"], "image/svg+xml");
  EXPECT_NE(icon.body.find("<svg"), std::string::npos);

  // These paths must not fall back to the index page: a client expecting JSON would get HTML with
  // 200. A trailing slash after a known route also counts as unknown.
  for (const char* p : {"/api/unknown", "/api/projects/", "/mcpx", "/mcp", "/mcp/x"}) {
    auto nf = Call(s, "GET", p);  // no MCP handler wired: /mcp reaches the front end
    EXPECT_EQ(nf.status, 404) << p;
    EXPECT_EQ(nf.body, "404 page not found\n") << p;
  }
  // A known path with the wrong method is answered like an unknown path, 404 and not 405.
  EXPECT_EQ(Call(s, "DELETE", "/api/health").status, 404);
}

TEST(Server, CrossSiteAndRebindingGuards) {
  Server s(Deps{}, true, OwnOrigin{.port = 7717, .ipv6 = true});
  // An empty error marks a row that must be admitted, and its body is not compared.
  struct Case {
    const char* path;
    const char* origin;  // "" = no Origin header
    const char* host;
    int want;
    const char* error;
  };
  const Case cases[] = {
      {"/api/health", "", "127.0.0.1:7717", 200, ""},
      {"/api/health", "http://localhost:7717", "localhost:7717", 200, ""},
      {"/api/health", "http://[::1]:7717", "[::1]:7717", 200, ""},
      {"/api/health", "http://127.0.0.1:7717", "127.0.0.1:7717", 200, ""},
      // Another port of this machine is another site (any local dev server).
      {"/api/health", "http://localhost:5173", "localhost:7717", 403, "origem não permitida"},
      {"/api/health", "http://127.0.0.1", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/health", "https://127.0.0.1:7717", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/health", "https://evil.example", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/health", "null", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/health", "http://localhost.evil.example", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/api/health", "", "evil.example:7717", 403, "host não permitido"},
      {"/api/health", "", "127.0.0.1:3000", 403, "host não permitido"},
      {"/", "", "attacker.example", 403, "host não permitido"},
      {"/", "", "localhost", 403, "host não permitido"},
      {"/", "https://evil.example", "127.0.0.1:7717", 200, ""},  // only API paths check the origin
      {"/mcp", "https://evil.example", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/mcp", "http://127.0.0.1:3000", "127.0.0.1:7717", 403, "origem não permitida"},
      {"/mcp/x", "https://evil.example", "127.0.0.1:7717", 403, "origem não permitida"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> hs = {{"host", c.host}};
    // A browser leaves this header out on some requests, so the empty case sends no header rather
    // than one with an empty value.
    if (*c.origin) hs.emplace_back("origin", c.origin);
    auto w = Call(s, "GET", c.path, hs);
    EXPECT_EQ(w.status, c.want) << c.path << " " << c.origin << " " << c.host;
    if (*c.error) {
      EXPECT_EQ(w.body, std::string("{\"error\":\"") + c.error + "\"}\n");
    }
    // The check before the body gives the same answer.
    Request head = MakeRequest("GET", c.path);
    head.headers = hs;
    auto refused = s.Admit(head);
    // No refusal is counted as 200 so that both ways of asking can be held against the same
    // column.
    EXPECT_EQ(refused ? refused->status : 200, c.want) << c.path << " " << c.origin << " " << c.host;
    if (refused) {
      EXPECT_EQ(refused->message, c.error);
    }
  }
  // Listening beyond loopback (chosen by the user): the Host check is off.
  Server open(Deps{}, false, OwnOrigin{.port = 7717});
  EXPECT_EQ(Call(open, "GET", "/api/health", {{"host", "mybox.lan:7717"}}).status, 200);
}

TEST(Server, AdmitRunsTheTokenCheckAfterTheSiteCheck) {
  Deps d;
  // The token is the only dependency set. Without it, as in the tests above, no credentials are
  // asked for.
  d.install_token = std::string(64, 'a');
  Server s(d, true, OwnOrigin{.port = 7717});
  const std::string bearer = "Bearer " + d.install_token;
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int want;  // 0 = admitted
  };
  // The cookie name ends in the port. Browsers do not separate cookies by port, so servers on two
  // ports of one host would otherwise overwrite each other's, and the name without the port gets
  // 401. A valid token does not make up for a foreign origin: that row is still 403.
  const Case cases[] = {
      {"/api/projects", {{"host", "127.0.0.1:7717"}}, 401},
      {"/api/projects", {{"host", "127.0.0.1:7717"}, {"authorization", bearer}}, 0},
      {"/api/projects", {{"host", "127.0.0.1:7717"}, {"cookie", "kelvra_token_7717=" + d.install_token}}, 0},
      {"/api/projects", {{"host", "127.0.0.1:7717"}, {"cookie", "kelvra_token=" + d.install_token}}, 401},
      {"/api/projects",
       {{"host", "127.0.0.1:7717"}, {"origin", "http://127.0.0.1:3000"}, {"authorization", bearer}},
       403},
      {"/api/projects", {{"host", "127.0.0.1:3000"}}, 403},  // the site first, then the token
      {"/mcp?s=whatever", {{"host", "127.0.0.1:7717"}}, 401},
      {"/?token=" + d.install_token, {{"host", "127.0.0.1:7717"}}, 0},  // the login sets the cookie later
      {"/?code=spent", {{"host", "127.0.0.1:7717"}}, 0},
      {"/api/health", {{"host", "127.0.0.1:7717"}}, 0},
  };
  for (const auto& c : cases) {
    Request head = MakeRequest("GET", c.target);
    head.headers = c.headers;
    auto refused = s.Admit(head);
    EXPECT_EQ(refused ? refused->status : 0, c.want) << c.target;
    // Only refused rows go on to ServeHTTP. An admitted request would reach a handler, and these
    // dependencies hold nothing but the token.
    if (c.want != 0) {
      auto w = Call(s, "GET", c.target, c.headers);
      EXPECT_EQ(w.status, c.want) << c.target;
      EXPECT_EQ(w.body, "{\"error\":\"" + refused->message + "\"}\n");
    }
  }
}

TEST(Origin, Parsing) {
  struct Case {
    const char* host;
    std::optional<OwnOrigin> want;
  };
  // The name is compared without regard to case. A port has to be all digits and fit the range of
  // ports, so "http", "123456" and an empty port after the colon are all refused instead of
  // falling back to 80.
  const Case cases[] = {
      {"[::1]:80", OwnOrigin{80, true}},
      {"localhost:3000", OwnOrigin{3000, false}},
      {"LocalHost:3000", OwnOrigin{3000, false}},
      {"127.0.0.1", OwnOrigin{80, false}},  // no port: http's
      {"::1", std::nullopt},                // IPv6 needs its brackets
      {"[::1]:", std::nullopt},
      {"localhost:http", std::nullopt},
      {"localhost:123456", std::nullopt},
      {"evil.example:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = OwnOriginOfHost(c.host);
    // Stops on a mismatch, because the lines below read the expected value and that would be
    // undefined when the row holds nullopt.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.host;
    if (got) {
      EXPECT_EQ(got->port, c.want->port) << c.host;
      EXPECT_EQ(got->ipv6, c.want->ipv6) << c.host;
    }
  }
}

TEST(Answers, NotFoundOr500) {
  Recorder a, b;
  // A missing row is answered with the caller's message, while any other error becomes a 500 with
  // its own text. The wrapped error reads "consulta: disk I/O error", and the caller's message is
  // dropped.
  NotFoundOr500(a, NoRowsError(), "projeto não encontrado");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "{\"error\":\"projeto não encontrado\"}\n");
  NotFoundOr500(b, Wrap("consulta", Error("disk I/O error")), "projeto não encontrado");
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(b.body, "{\"error\":\"consulta: disk I/O error\"}\n");
}

// The home folder holds plain folders, a hidden one, a file, and links that lead inside, outside
// and nowhere. The folder "outside" is a sibling of home, so reaching it always means leaving
// home.
class FsDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part of the name keeps test processes running at the same time out of each
    // other's tree.
    root = sfs::temp_directory_path() / ("kelvra-fs-" + NewUUID());
    home = root / "home";
    sfs::create_directories(home / "beta");
    sfs::create_directories(home / "alpha" / "inner");
    sfs::create_directories(home / ".hidden");
    sfs::create_directories(root / "outside");
    std::ofstream(home / "file.txt") << "x";
    sfs::create_directory_symlink(root / "outside", home / "link-out");
    sfs::create_directory_symlink(home / "beta", home / "link-in");
    // The target is never created, so this link dangles, and the listing must leave it out.
    sfs::create_symlink(home / "gone", home / "broken");
    setenv("KELVRA_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KELVRA_HOME");
    // Links are removed as links and not followed, so the order in which the tree is deleted does
    // not matter.
    sfs::remove_all(root);
  }
  Json Get(const std::string& query, int want) {
    Server s(Deps{}, false);
    auto w = Call(s, "GET", "/api/fs/dirs" + query);
    EXPECT_EQ(w.status, want) << query << " " << w.body;
    return Json::parse(w.body);
  }
  // The path is put into the query without percent-encoding, so test names must avoid characters
  // with a meaning there, such as "&", "%" or "+".
  static std::string Q(const sfs::path& p) { return "?path=" + p.string(); }
  sfs::path root, home;
};

TEST_F(FsDirs, ListsHomeWithoutHiddenOrFiles) {
  Json j = Get("", 200);
  // The temporary directory may itself lie behind a link, and the server answers with real paths,
  // so the expected value is resolved as well.
  std::string h = sfs::canonical(home).string();
  EXPECT_EQ(j["path"], h);
  EXPECT_EQ(j["home"], h);
  // An empty parent marks the top: from home there is nowhere further up to go.
  EXPECT_EQ(j["parent"], "");
  std::vector<std::string> names;
  for (auto& e : j["entries"]) names.push_back(e["name"]);
  // The names come sorted. The link leading outside is listed although opening it is refused in
  // the next test, since confinement is checked on the requested path.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "link-in", "link-out"}));
  EXPECT_EQ(j["entries"][3]["path"], h + "/link-out");  // the link, not its target
}

TEST_F(FsDirs, ConfinementAndErrors) {
  std::string h = sfs::canonical(home).string();
  Json inner = Get(Q(home / "alpha" / "inner"), 200);
  EXPECT_EQ(inner["parent"], h + "/alpha");
  EXPECT_EQ(inner["entries"], Json::array());
  EXPECT_EQ(Get(Q(home / "alpha"), 200)["parent"], h);

  EXPECT_EQ(Get("?path=/etc", 403)["error"], "caminho fora do diretório home");
  // As text this path lies inside home, but it resolves to "outside". The next line gets there
  // with "..", so a comparison of prefixes on the unresolved path would admit both.
  EXPECT_EQ(Get(Q(home / "link-out"), 403)["error"], "caminho fora do diretório home");
  EXPECT_EQ(Get(Q(home / "alpha" / ".." / ".." / "outside"), 403)["error"], "caminho fora do diretório home");
  EXPECT_EQ(Get(Q(home / "nope"), 404)["error"], "diretório não encontrado");
  EXPECT_EQ(Get(Q(home / "file.txt"), 400)["error"], "caminho não é um diretório");
  // A link inside the home directory to a directory inside it is followed.
  EXPECT_EQ(Get(Q(home / "link-in"), 200)["path"], h + "/beta");

  // Paths whose real location cannot be resolved are refused, never listed
  // as written: a name too long behind a link out of home, a link loop.
  EXPECT_EQ(Get(Q(home / "link-out" / std::string(300, 'x')), 403)["error"], "caminho fora do diretório home");
  // The link points to itself, so resolving it can never reach a real directory.
  sfs::create_symlink(home / "loop", home / "loop");
  EXPECT_EQ(Get(Q(home / "loop"), 403)["error"], "caminho fora do diretório home");
}

// A deeply nested body once crashed the process on any route that reads one:
// it is refused before any handler builds a value.
TEST(Server, DeeplyNestedBodiesAreRefusedOnEveryRoute) {
  Server s(Deps{}, false);
  // The brackets are never closed, so this is not valid JSON either. The answer still has to name
  // the nesting, which means the depth is judged before a parser could report the syntax.
  const std::string deep = std::string(120000, '[') + ",{\"name\":\"x\"}";
  for (const char* target : {"/api/projects", "/api/projects/p/memory", "/api/settings", "/api/sessions/x/kill"}) {
    for (const char* method : {"POST", "PUT"}) {
      Recorder w;
      Request req = MakeRequest(method, target);
      req.body = deep;
      s.ServeHTTP(req, w);
      EXPECT_EQ(w.status, 400) << method << " " << target;
      EXPECT_EQ(w.body, "{\"error\":\"JSON aninhado demais\"}\n");
    }
  }
}
