/*
 * Checks which session transcripts the janitor prunes, using a store on a clock the tests set by
 * hand. Sessions are created at chosen times, the clock is moved to the moment of the sweep, and
 * the count returned by Sweep is compared with the rows left in the store. The retention setting
 * is read again on each sweep, so a test can change it between two sweeps of the same janitor.
 */
#include "retention/janitor.h"

#include <gtest/gtest.h>

#include "store/retro.h"
#include "store/session_output.h"
#include "store/sessions.h"
#include "store/store_fixture.h"

using namespace kelvra;
using namespace kelvra::store;

using Janitor = StoreTest;

namespace {
// Times are in milliseconds; the LL suffix makes the product 64-bit from the start.
constexpr int64_t kDay = 24LL * 3600 * 1000;
}

TEST_F(Janitor, RetentionDaysFallsBackToThirty) {
  retention::Janitor j(store.get());
  struct Case {
    const char* value;
    int64_t days;
  } cases[] = {{"7", 7}, {"0", 30}, {"-3", 30}, {"abc", 30}, {"", 30}};
  // Read before anything is stored, so this covers the missing setting; the table covers zero,
  // negative, non-numeric and empty values.
  EXPECT_EQ(j.RetentionDays(), 30);
  for (const auto& c : cases) {
    ASSERT_TRUE(store->SetSetting("retention_days", c.value));
    EXPECT_EQ(j.RetentionDays(), c.days) << c.value;
  }
}

TEST_F(Janitor, SweepPrunesExpiredTranscriptsAndTheirOutputOnce) {
  retention::Janitor j(store.get());
  const int64_t now = 100 * kDay;
  // Sets the clock to the start for creating the session and its output, then to the end for
  // closing it. The clock is left at a past time, so the caller must set it again before sweeping.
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
  // Started 40 days ago like the one above but ended 29 days ago: the end decides, so it is kept
  // under the default of 30 days.
  std::string recent = make(now - 40 * kDay, now - 29 * kDay);
  // A session that was never closed has no end time, yet its 31 days of age must still make it
  // expire.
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
  // Pruned sessions are not counted again. With retention lowered to 7 days, the one that ended 29
  // days ago goes too.
  EXPECT_EQ(j.Sweep().first, 0);

  ASSERT_TRUE(store->SetSetting("retention_days", "7"));
  EXPECT_EQ(j.Sweep().first, 1);
}

// A retention beyond a hundred years keeps everything instead of overflowing
// the cut-off into the future.
// Sessions that ended at a given time, with one transcript event.
class JanitorTimes : public StoreTest {
 protected:
  std::string EndedSession(int64_t ended_at) {
    SetNow(ended_at);
    Session rec;
    rec.Adapter = "claude-code";
    rec.Mode = "wrapper";
    auto s = CreateSession(*store, rec);
    EXPECT_TRUE(AppendTranscriptEvent(*store, s->ID, "user", "text", "oi", 0, 0));
    EXPECT_TRUE(EndSession(*store, s->ID));
    return s->ID;
  }
};

TEST_F(JanitorTimes, HugeRetentionsKeepEverything) {
  retention::Janitor j(store.get());
  const int64_t now = 40000 * kDay;
  std::string old = EndedSession(10 * kDay);
  SetNow(now);
  // 36501 is one day past the limit of 36500, and the last value is the largest 64-bit integer,
  // which would overflow if multiplied into milliseconds.
  for (const char* days : {"999999999999", "36501", "9223372036854775807"}) {
    ASSERT_TRUE(store->SetSetting("retention_days", days));
    EXPECT_TRUE(j.KeepsEverything()) << days;
    EXPECT_EQ(j.Sweep().first, 0) << days;
    EXPECT_FALSE(GetSession(*store, old)->TranscriptPruned) << days;
  }
  // At the limit itself the janitor still prunes: the cut-off is day 40000 - 36500 = 3500, and the
  // session ended on day 10.
  ASSERT_TRUE(store->SetSetting("retention_days", "36500"));
  EXPECT_EQ(j.Sweep().first, 1);
}

// Run sweeps at start and after every wait; the clock moves inside the
// injected wait, so a session that expires in between goes at the next sweep.
TEST_F(JanitorTimes, RunSweepsAtStartAndOnEveryTick) {
  const int64_t start = 100 * kDay;
  std::string soon = EndedSession(start - 29 * kDay);
  SetNow(start);
  std::vector<std::chrono::milliseconds> waits;
  std::vector<int64_t> pruned_after_each;
  // The wait function needs the janitor whose constructor receives it, so it goes through a
  // pointer that is set before Run starts.
  retention::Janitor* jp = nullptr;
  retention::Janitor j(store.get(), [&](std::stop_token, std::chrono::milliseconds d) {
    waits.push_back(d);
    pruned_after_each.push_back(jp->LastSweep()->pruned);
    // The first wait moves the clock to day 2, when the session is 31 days old, and the second to
    // day 4. The third returns false, which ends Run without another sweep.
    SetNow(start + static_cast<int64_t>(waits.size()) * 2 * kDay);
    return waits.size() < 3;
  });
  jp = &j;
  j.Run({});
  ASSERT_EQ(waits.size(), 3u);
  for (auto d : waits) EXPECT_EQ(d, retention::kSweepInterval);
  EXPECT_EQ(pruned_after_each, (std::vector<int64_t>{0, 1, 0}));
  EXPECT_TRUE(GetSession(*store, soon)->TranscriptPruned);
  // The third wait had already moved the clock to day 6, but the last sweep ran on day 4.
  EXPECT_EQ(j.LastSweep()->at, start + 2 * 2 * kDay);
  EXPECT_EQ(j.LastSweep()->error, "");
}

// A transcript a retrospective run still has to read is kept until the run
// has read it or has ended.
TEST_F(JanitorTimes, SessionsPendingInAnOpenRunKeepTheirTranscripts) {
  retention::Janitor j(store.get());
  std::string waiting = EndedSession(10 * kDay);
  SetNow(100 * kDay);
  auto run = CreateRetroRun(*store, RetroRun{.Status = "running"});
  ASSERT_TRUE(run);
  ASSERT_TRUE(AddRunSession(*store, run->ID, waiting, ""));
  // The session is 90 days old and would go under the default retention; its pending place in the
  // running run holds it back until the run is canceled.
  EXPECT_EQ(j.Sweep().first, 0);
  EXPECT_FALSE(GetSession(*store, waiting)->TranscriptPruned);
  ASSERT_TRUE(SetRetroRunStatus(*store, run->ID, "canceled"));
  EXPECT_EQ(j.Sweep().first, 1);
  EXPECT_TRUE(GetSession(*store, waiting)->TranscriptPruned);
}
