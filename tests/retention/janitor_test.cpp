#include <gtest/gtest.h>

#include "retention/janitor.h"
#include "store/session_output.h"
#include "store/sessions.h"
#include "store/store_fixture.h"

using namespace kelvra;
using namespace kelvra::store;

using Janitor = StoreTest;

namespace {
constexpr int64_t kDay = 24LL * 3600 * 1000;
}

TEST_F(Janitor, RetentionDaysFallsBackToThirty) {
  retention::Janitor j(store.get());
  struct Case {
    const char* value;
    int64_t days;
  } cases[] = {{"7", 7}, {"0", 30}, {"-3", 30}, {"abc", 30}, {"", 30}};
  EXPECT_EQ(j.RetentionDays(), 30);
  for (const auto& c : cases) {
    ASSERT_TRUE(store->SetSetting("retention_days", c.value));
    EXPECT_EQ(j.RetentionDays(), c.days) << c.value;
  }
}

TEST_F(Janitor, SweepPrunesExpiredTranscriptsAndTheirOutputOnce) {
  retention::Janitor j(store.get());
  const int64_t now = 100 * kDay;
  auto make = [&](int64_t started, std::optional<int64_t> ended) {
    SetNow(started);
    Session rec;
    rec.Adapter = "claude-code";
    rec.Mode = "wrapper";
    auto s = CreateSession(*store, rec);
    EXPECT_TRUE(AppendTranscriptEvent(*store, s->ID, "user", "text", "oi", 0, 0));
    EXPECT_TRUE(SaveSessionOutput(*store, s->ID, "saída"));
    if (ended) {
      SetNow(*ended);
      EXPECT_TRUE(EndSession(*store, s->ID));
    }
    return s->ID;
  };
  std::string old_ended = make(now - 40 * kDay, now - 31 * kDay);
  std::string recent = make(now - 40 * kDay, now - 29 * kDay);
  std::string never_ended = make(now - 31 * kDay, std::nullopt);
  SetNow(now);

  auto [count, st] = j.Sweep();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(count, 2);
  for (const auto& id : {old_ended, never_ended}) {
    EXPECT_TRUE(GetSession(*store, id)->TranscriptPruned);
    EXPECT_FALSE(LoadSessionOutput(*store, id));
  }
  EXPECT_FALSE(GetSession(*store, recent)->TranscriptPruned);
  EXPECT_TRUE(LoadSessionOutput(*store, recent));
  EXPECT_EQ(j.Sweep().first, 0);

  ASSERT_TRUE(store->SetSetting("retention_days", "7"));
  EXPECT_EQ(j.Sweep().first, 1);
}
