/*
 * Runs requests through a small route table to check which pattern answers, then checks the HTTP
 * status given to error kinds. The handlers built in Routes write their own name and the captured
 * path values, so the response body alone shows which route matched and what it extracted. A
 * second router without a catch-all shows the built-in 404.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "http/answers.h"
#include "support/recorder.h"

using namespace kelvra;
using namespace kelvra::http;

namespace {
Router Routes() {
  Router r;
  auto named = [](std::string name) {
    // Captures name by value because the handler outlives the call that made it.
    return [name](Request& req, ResponseWriter& w) {
      std::string out = name;
      for (auto& [k, v] : req.path_values) out += " " + k + "=" + v;
      w.Write(out);
    };
  };
  // Without a method the pattern takes both POST and DELETE. It matches this exact path, while the
  // trailing slash of the next one covers the paths below it.
  r.Handle("/mcp", named("mcp"));
  r.Handle("/mcp/", named("mcp-tree"));
  r.Handle("GET /api/skills", named("skills"));
  r.Handle("GET /api/skills/{id}/stats", named("skill-stats"));
  // Has one segment fewer than {id}/stats, so those two do not compete. It overlaps the PUT
  // pattern below, where the method decides.
  r.Handle("GET /api/skills/stats", named("all-stats"));
  r.Handle("PUT /api/skills/{id}", named("skill-put"));
  r.Handle("GET /api/projects/{id}", named("project"));
  r.Handle("POST /api/projects/{id}/sessions", named("launch"));
  // Takes whatever the other patterns leave, including a known path with an unserved method, which
  // therefore gets no 405.
  r.Handle("/", named("static"));
  return r;
}
}  // namespace

TEST(Router, MostSpecificPatternWins) {
  Router r = Routes();
  struct Case {
    const char* method;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"GET", "/api/skills", "skills"},
      {"HEAD", "/api/skills", "skills"},  // GET answers HEAD
      {"GET", "/api/skills/stats", "all-stats"},
      {"GET", "/api/skills/abc/stats", "skill-stats id=abc"},
      {"PUT", "/api/skills/abc", "skill-put id=abc"},
      {"GET", "/api/skills/abc", "static"},     // no GET for one skill: catch-all
      {"DELETE", "/api/projects/x", "static"},  // method not served: catch-all
      {"GET", "/api/projects/", "static"},      // empty segment matches no {id}
      {"GET", "/api/projects/p1", "project id=p1"},
      {"POST", "/api/projects/p1/sessions", "launch id=p1"},
      {"POST", "/mcp", "mcp"},
      {"DELETE", "/mcp", "mcp"},
      {"GET", "/mcp/", "mcp-tree"},
      {"GET", "/mcp/a/b", "mcp-tree"},
      {"GET", "/mcpx", "static"},
      {"GET", "/", "static"},
      {"GET", "/projects/abc", "static"},
  };
  for (const auto& c : cases) {
    Recorder w;
    Request req = MakeRequest(c.method, c.path);
    // Serve has to fill req.path_values before the handler runs, since the expected "id=abc" is
    // read from there.
    r.Serve(req, w);
    EXPECT_EQ(w.body, c.want) << c.method << " " << c.path;
  }
}

TEST(Router, NothingMatchesIsPlainNotFound) {
  Router r;
  // With no "/" pattern registered, an unmatched path has nowhere to fall.
  r.Handle("GET /api/health", [](Request&, ResponseWriter& w) { w.Write("ok"); });
  Recorder w;
  Request req = MakeRequest("GET", "/other");
  r.Serve(req, w);
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
}

TEST(Answers, StatusForErrorKinds) {
  // Canceled and an error without a kind both end as 500.
  const std::pair<Error, int> cases[] = {
      {NoRowsError(), 404},
      {Error("x", ErrorKind::Invalid), 400},
      {Error("x", ErrorKind::AlreadyResolved), 409},
      {Error("x", ErrorKind::Unavailable), 503},
      {Error("x", ErrorKind::Canceled), 500},
      {Error("falhou"), 500},
      {Wrap("contexto", NoRowsError()), 404},  // the kind is found through the chain
  };
  for (const auto& [err, status] : cases) EXPECT_EQ(http::StatusFor(err), status) << err.Text();
}
