// The approval broker: one answer per request, decided against the time-out
// and cancellation under one lock.
#include "vault/broker.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/clock.h"
#include "support/wait.h"

namespace kelvra::vault {
namespace {

using namespace std::chrono_literals;

ApprovalRequest Req(const std::string& name) {
  ApprovalRequest r;
  r.name = name;
  r.session_id = "s-1";
  r.project_id = "p-1";
  r.adapter = "claude-code";
  return r;
}

TEST(Broker, OpenFillsIdAndTimesFromTheClock) {
  SetClockForTest([] { return int64_t{1'700'000'000'000}; });
  Broker b;
  auto r = b.Open(Req("OPENAI_API_KEY"), 2min);
  auto other = b.Open(Req("OPENAI_API_KEY"), 2min);
  SetClockForTest(nullptr);
  EXPECT_EQ(r.request_id.size(), 36u);
  EXPECT_NE(r.request_id, other.request_id);
  EXPECT_EQ(r.created_at, 1'700'000'000'000);
  EXPECT_EQ(r.expires_at, 1'700'000'120'000);
  EXPECT_EQ(r.name, "OPENAI_API_KEY");
  EXPECT_EQ(r.adapter, "claude-code");
}

TEST(Broker, ResolveDecidesOnce) {
  Broker b;
  auto r = b.Open(Req("A"), 1min);
  EXPECT_TRUE(b.Resolve(r.request_id, false));
  EXPECT_FALSE(b.Resolve(r.request_id, true)) << "a second answer must not change the first";
  auto got = b.Wait(r.request_id);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(*got);
  EXPECT_FALSE(b.Resolve(r.request_id, true)) << "gone after the wait took the answer";
  EXPECT_FALSE(b.Resolve("nao-existe", true));
}

TEST(Broker, WaitOnUnknownId) {
  Broker b;
  auto got = b.Wait("nao-existe");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "pedido de aprovação inexistente ou expirado");
  // A second wait on a request that was already taken is the same.
  auto r = b.Open(Req("A"), 1min);
  ASSERT_TRUE(b.Resolve(r.request_id, true));
  ASSERT_TRUE(b.Wait(r.request_id));
  got = b.Wait(r.request_id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "pedido de aprovação inexistente ou expirado");
}

TEST(Broker, PendingListsOpenRequestsOldestFirst) {
  Broker b;
  auto first = b.Open(Req("A"), 1min);
  auto answered = b.Open(Req("B"), 1min);
  auto third = b.Open(Req("C"), 1min);
  auto expired = b.Open(Req("D"), 1ms);
  ASSERT_TRUE(b.Resolve(answered.request_id, true));
  ASSERT_TRUE(WaitUntil([&] { return b.Pending().size() == 2; })) << "D's time-out never passed";
  auto pending = b.Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].request_id, first.request_id);
  EXPECT_EQ(pending[0].session_id, "s-1");
  EXPECT_EQ(pending[1].request_id, third.request_id);
  EXPECT_FALSE(b.Resolve(expired.request_id, true)) << "an expired request takes no answer";
}

TEST(Broker, WaitExpires) {
  Broker b;
  auto r = b.Open(Req("A"), 1s);
  auto got = b.Wait(r.request_id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "aprovação expirou após 1s");
  EXPECT_FALSE(got.error().Is(ErrorKind::Canceled));
  EXPECT_FALSE(b.Resolve(r.request_id, true));
  EXPECT_TRUE(b.Pending().empty());
}

TEST(Broker, AnswerFromAnotherThreadEndsTheWait) {
  for (bool approve : {true, false}) {
    Broker b;
    auto r = b.Open(Req("A"), 1min);
    std::jthread user([&] {
      std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(b.Resolve(r.request_id, approve));
    });
    auto got = b.Wait(r.request_id);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, approve);
  }
}

TEST(Broker, StopCancelsTheWait) {
  Broker b;
  auto r = b.Open(Req("A"), 1min);
  std::stop_source stop;
  std::jthread client([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  auto got = b.Wait(r.request_id, stop.get_token());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::Canceled));
  EXPECT_EQ(got.error().Text(), "pedido de aprovação cancelado");
  EXPECT_FALSE(b.Resolve(r.request_id, true));
  EXPECT_TRUE(b.Pending().empty());
}

// The user's answer and the time-out race: exactly one of them decides, and
// an answer that was accepted is the one the wait returns.
TEST(Broker, AnswerAndExpiryNeverBothWin) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  int resolved = 0, expired = 0;
  for (int i = 0; i < 300; ++i) {
    Broker b;
    auto r = b.Open(Req("A"), 2ms);
    bool approve = i % 2 == 0;
    bool accepted = false;
    auto delay = std::chrono::microseconds(delay_us(rng));
    std::jthread user([&] {
      std::this_thread::sleep_for(delay);
      accepted = b.Resolve(r.request_id, approve);
    });
    auto got = b.Wait(r.request_id);
    user.join();
    if (accepted) {
      ++resolved;
      ASSERT_TRUE(got) << "iteration " << i << ": answer accepted but the wait failed: " << got.error().Text();
      EXPECT_EQ(*got, approve) << "iteration " << i;
    } else {
      ++expired;
      ASSERT_FALSE(got) << "iteration " << i << ": no answer accepted but the wait returned one";
      EXPECT_EQ(got.error().Text(), "aprovação expirou após 2ms") << "iteration " << i;
    }
    EXPECT_TRUE(b.Pending().empty());
  }
  // How often each side won, for the report (the split depends on the machine's load).
  RecordProperty("resolved", resolved);
  RecordProperty("expired", expired);
}

TEST(Broker, FormatDuration) {
  struct Case {
    std::chrono::milliseconds d;
    const char* want;
  } cases[] = {
      {0ms, "0s"},       {500ms, "500ms"},  {1s, "1s"},       {5s, "5s"},           {90s, "1m30s"}, {120s, "2m0s"},
      {3600s, "1h0m0s"}, {3661s, "1h1m1s"}, {1500ms, "1.5s"}, {61250ms, "1m1.25s"}, {-5s, "-5s"},   {2ms, "2ms"},
  };
  for (const auto& tc : cases) EXPECT_EQ(FormatDuration(tc.d), tc.want) << tc.d.count() << "ms";
  EXPECT_EQ(ExpiredText(2min), "aprovação expirou após 2m0s");
}

}  // namespace
}  // namespace kelvra::vault
