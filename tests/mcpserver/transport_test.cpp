// The MCP transport in process: protocol sessions are bounded in number and
// in idle time, deep JSON is refused, and a batch answer is bounded.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "mcpserver/service.h"
#include "store/store.h"
#include "support/recorder.h"
#include "support/temp_dir.h"

using namespace kelvra;

namespace {

// Drives the service's HTTP handler directly, without a socket, on a clock that moves only when a
// test changes now. Session expiry can then be checked to the millisecond without sleeping.
class McpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    st = std::move(*store::Store::Open(dir.File("kelvra.db")));
    SetClockForTest([this] { return now; });
  }
  // The installed clock reads a member of this fixture, so it must be removed before the fixture
  // is destroyed.
  void TearDown() override { SetClockForTest({}); }

  Recorder Post(mcpserver::Service& svc, const std::string& body, const std::string& session = "") {
    Recorder w;
    auto req = MakeRequest("POST", "/mcp");
    req.headers = {{"accept", "application/json, text/event-stream"}, {"content-type", "application/json"}};
    if (!session.empty()) req.headers.emplace_back("mcp-session-id", session);
    req.body = body;
    svc.HTTPHandler()(req, w);
    return w;
  }
  // Performs the initialize call and returns the session id from the response header. Later calls
  // send that id back through Post.
  std::string Init(mcpserver::Service& svc, const std::string& version = "2025-06-18") {
    auto w = Post(svc, Json{{"jsonrpc", "2.0"},
                            {"id", 1},
                            {"method", "initialize"},
                            {"params",
                             {{"protocolVersion", version},
                              {"capabilities", Json::object()},
                              {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}}
                           .dump());
    EXPECT_EQ(w.status, 200) << w.body;
    return w.headers["Mcp-Session-Id"];
  }
  int Ping(mcpserver::Service& svc, const std::string& session) {
    return Post(svc, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", session).status;
  }

  TempDir dir;
  std::unique_ptr<store::Store> st;
  int64_t now = 1'000'000;
};

TEST_F(McpTransport, SessionsAreCappedAndIdleOnesClosed) {
  mcpserver::Service svc(st.get(), nullptr, mcpserver::SessionLimits{.max_sessions = 3, .idle_ms = 60'000});
  std::string a = Init(svc);
  now += 10;
  std::string b = Init(svc);
  now += 10;
  std::string c = Init(svc);
  now += 10;
  // Times after the start: a was made at 0, b at 10 and c at 20 ms. This ping at 30 moves a ahead
  // of both, so b is the oldest when d arrives at 40.
  EXPECT_EQ(Ping(svc, a), 200);  // a is now the most recently used
  now += 10;
  std::string d = Init(svc);  // at the cap: the least recently used (b) goes
  EXPECT_EQ(Ping(svc, b), 404);
  for (const auto& s : {a, c, d}) EXPECT_EQ(Ping(svc, s), 200);

  now += 59'000;
  EXPECT_EQ(Ping(svc, d), 200);
  // The clock now stands at 60,540 ms. Sessions a and c were last used at 40, so they have been
  // idle for 60,500 ms, over the limit of 60,000.
  now += 1'500;  // a and c unused for over a minute; d used 1.5 s ago
  std::string e = Init(svc);
  EXPECT_EQ(Ping(svc, a), 404);
  EXPECT_EQ(Ping(svc, c), 404);
  EXPECT_EQ(Ping(svc, d), 200);
  EXPECT_EQ(Ping(svc, e), 200);
}

TEST_F(McpTransport, DeepJsonIsRefusedBeforeParsing) {
  mcpserver::Service svc(st.get(), nullptr);
  auto w = Post(svc, std::string(50'000, '[') + "1");
  EXPECT_EQ(w.status, 400);
  // The body is also unclosed, so a parser would refuse it too; the message shows that the depth
  // check answered first.
  EXPECT_EQ(Json::parse(w.body)["error"]["message"], "JSON aninhado demais");
}

TEST_F(McpTransport, ABatchAnswerIsBounded) {
  mcpserver::Service svc(st.get(), nullptr);
  std::string s = Init(svc, "2025-03-26");  // batches exist in this version
  Json batch = Json::array();
  for (int i = 0; i < 4000; ++i) batch.push_back(Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/list"}});
  auto w = Post(svc, batch.dump(), s);
  ASSERT_EQ(w.status, 200);
  // The bound checked is 5 MiB: 4 MiB of answers and 1 MiB of slack.
  EXPECT_LT(w.body.size(), (4u << 20) + (1u << 20));
  auto answers = Json::parse(w.body);
  // Going over the bound drops no answer. The first requests get results, while the last gets a
  // short internal error that still carries its own id.
  ASSERT_EQ(answers.size(), 4000u);
  EXPECT_TRUE(answers.front().contains("result"));
  EXPECT_EQ(answers.back()["error"]["code"], -32603);
  EXPECT_EQ(answers.back()["id"], 3999);
}

}  // namespace
