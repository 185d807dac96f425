// GET /api/adapters and GET /api/adapters/{id}/models through the server's
// router, with the fake CLIs as the programs.
#include <gtest/gtest.h>

#include <future>

#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/gemini/gemini.h"
#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "adapter/registry.h"
#include "core/json.h"
#include "httpapi/server.h"
#include "support/fakes.h"
#include "support/recorder.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;

namespace {
// The order of registration differs from the alphabetical order the listing test expects, so that
// test would notice a list that merely follows registration.
Registry Five() {
  Registry reg;
  reg.Register("claude-code", std::make_shared<claudecode::Adapter>());
  reg.Register("opencode", std::make_shared<opencode::Adapter>());
  reg.Register("gemini", std::make_shared<gemini::Adapter>(gemini::New()));
  reg.Register("codex", std::make_shared<codex::Adapter>(codex::New()));
  reg.Register("pidev", std::make_shared<pidev::Adapter>(pidev::New()));
  return reg;
}

// Calls the server's handler directly, with no socket; the recorder holds the status and body for
// the checks.
Recorder Get(const httpapi::Server& s, const std::string& target) {
  Recorder w;
  auto req = MakeRequest("GET", target);
  s.ServeHTTP(req, w);
  return w;
}
}  // namespace

TEST(AdaptersAPI, ListsAllFiveWithDetectionAndCapabilities) {
  TempDir record;
  EnvGuard env;
  UseFakes(env, record.path);
  // The fake's version text has no dotted number, so the expected entry has an empty version while
  // the program still counts as present.
  env.Set("FAKE_VERSION", "no dotted version");
  Registry reg = Five();
  httpapi::Deps deps;
  // The server gets a pointer, so the registry is declared first and outlives it.
  deps.adapters = &reg;
  httpapi::Server s(deps, false);
  auto w = Get(s, "/api/adapters");
  EXPECT_EQ(w.status, 200);
  auto body = nlohmann::ordered_json::parse(w.body);
  ASSERT_EQ(body.size(), 5u);
  // The ordered parser keeps the members as they were sent, so comparing the dump checks their
  // order as well as their values.
  EXPECT_EQ(
      body[0].dump(),
      R"({"id":"claude-code","installed":{"present":true,"path":")" + FakesDir() +
          R"(/claude","version":""},"caps":{"hooks":true,"headless":true,"own_session_id":true,"context_measured":true}})");
  std::vector<std::string> ids;
  for (auto& a : body) ids.push_back(a["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex", "gemini", "opencode", "pidev"}));
  EXPECT_EQ(body[4]["caps"]["context_measured"], false);

  // Detection is kept: listing again starts no program, even when the
  // programs are gone; a refresh probes anew (nothing installed: still all five).
  std::filesystem::remove(record / "claude.args");
  // The fake's record of its arguments was deleted just above; a new probe would write it again.
  EXPECT_EQ(Get(s, "/api/adapters").body, w.body);
  EXPECT_FALSE(std::filesystem::exists(record / "claude.args"));  // no program was started
  // The record folder holds no programs, so the refresh finds none of the five.
  env.Set("PATH", record.path);
  Recorder refreshed;
  http::Request post = MakeRequest("POST", "/api/adapters/refresh");
  s.ServeHTTP(post, refreshed);
  EXPECT_EQ(refreshed.status, 200);
  // A plain listing after the refresh must return the refreshed result, not the one kept earlier.
  EXPECT_EQ(Get(s, "/api/adapters").body, refreshed.body);
  auto none = nlohmann::json::parse(refreshed.body);
  // Without this size check an empty array would pass the loop below unnoticed.
  ASSERT_EQ(none.size(), 5u);
  for (auto& a : none) {
    EXPECT_EQ(a["installed"], nlohmann::json::parse(R"({"present":false,"path":"","version":""})")) << a["id"];
  }
}

TEST(AdaptersAPI, Models) {
  TempDir record;
  EnvGuard env;
  UseFakes(env, record.path);
  Registry reg = Five();
  httpapi::Deps deps;
  deps.adapters = &reg;
  httpapi::Server s(deps, false);

  auto pi = Get(s, "/api/adapters/pidev/models");
  EXPECT_EQ(pi.status, 200);
  EXPECT_EQ(pi.body, "{\"models\":[\"stub-model\",\"other-model\"]}\n");
  // An id missing from the registry is a 404, unlike a registered adapter whose program fails,
  // which gives 502 further down.
  auto unknown = Get(s, "/api/adapters/nope/models");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "{\"error\":\"adapter não encontrado\"}\n");
  env.Set("FAKE_MODELS", "");
  EXPECT_EQ(Get(s, "/api/adapters/opencode/models").body, "{\"models\":[]}\n");  // never null

  // A model command that hangs past the 10 s limit: opencode reports it (502),
  // codex falls back to its fixed list (200). Both run side by side.
  env.Unset("FAKE_MODELS");
  // Set before the threads start and left alone until both have finished, since changing the
  // environment while another thread reads it is a data race. Sixty seconds is far past the limit,
  // so the limit is what ends the wait.
  env.Set("FAKE_SLEEP", "60");
  // Running both requests at once costs about one time limit instead of two.
  auto oc = std::async(std::launch::async, [&] { return Get(s, "/api/adapters/opencode/models"); });
  auto cx = std::async(std::launch::async, [&] { return Get(s, "/api/adapters/codex/models"); });
  auto ocw = oc.get(), cxw = cx.get();
  EXPECT_EQ(ocw.status, 502);
  // Even the failure carries an empty list, so a client can read the same member whatever the
  // status.
  EXPECT_EQ(ocw.body, "{\"models\":[]}\n");
  EXPECT_EQ(cxw.status, 200);
  EXPECT_EQ(nlohmann::json::parse(cxw.body)["models"], codex::CuratedModels());

  // No fake can be found from here on, so this failure is a program that cannot start, not the
  // sleep still set above.
  env.Set("PATH", record.path);
  auto missing = Get(s, "/api/adapters/gemini/models");
  EXPECT_EQ(missing.status, 502);
  EXPECT_EQ(missing.body, "{\"models\":[]}\n");

  // Having no registry is answered with 200 and an empty list, even for an id that would be known
  // otherwise.
  httpapi::Server bare(httpapi::Deps{}, false);  // no registry at all
  auto w = Get(bare, "/api/adapters/codex/models");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"models\":[]}\n");
}
