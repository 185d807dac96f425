/*
 * Drives a Store's settings through real database files, with a new temporary directory for each
 * test. Text goes in with SetSetting and comes back with GetSetting, whose second argument is the
 * answer when the key has no row. Two tests also take the connection with Acquire to run their own
 * SQL beside those calls. The last test covers the numeric layer, where IntSetting reads the
 * stored text and falls back to the catalogue default.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "store/db.h"
#include "store/settings_catalogue.h"
#include "store/store.h"
#include "support/temp_dir.h"

using namespace kelvra::store;

TEST(Settings, DefaultEmptyAndUpsert) {
  TempDir dir;
  auto s = Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(s);
  Store& st = **s;
  EXPECT_EQ(st.GetSetting("retention_days", "30"), "30");
  ASSERT_TRUE(st.SetSetting("retention_days", ""));
  EXPECT_EQ(st.GetSetting("retention_days", "30"), "");  // stored empty is not the default
  ASSERT_TRUE(st.SetSetting("retention_days", "7"));
  ASSERT_TRUE(st.SetSetting("retention_days", "9"));
  EXPECT_EQ(st.GetSetting("retention_days", "30"), "9");
  // Three writes to one key must leave one row, so a repeated write replaces the value. GetSetting
  // alone could not show a leftover duplicate.
  auto c = st.Acquire();
  Stmt q(c.db(), "SELECT COUNT(*) FROM settings WHERE key='retention_days'");
  ASSERT_TRUE(*q.Step());
  EXPECT_EQ(q.Int(0), 1);
}

TEST(Settings, ValuesAreBoundNotSpliced) {
  TempDir dir;
  auto s = Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(s);
  // Pasted into the SQL text, the quote would close the literal and let the DROP run. Bound as key
  // and value, it comes back unchanged.
  const std::string hostile = "x'); DROP TABLE settings; --";
  ASSERT_TRUE((*s)->SetSetting(hostile, hostile));
  EXPECT_EQ((*s)->GetSetting(hostile, ""), hostile);
}

TEST(Settings, ConcurrentWritersShareTheConnection) {
  TempDir dir;
  auto s = Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(s);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE((*s)->SetSetting("k" + std::to_string(t), std::to_string(i)));
    });
  for (auto& t : ts) t.join();
  // Each thread writes only its own key, in order from 0 to 49, so 49 is the final value however
  // the threads interleave.
  for (int t = 0; t < 8; ++t) EXPECT_EQ((*s)->GetSetting("k" + std::to_string(t), ""), "49");
}

TEST(Settings, TransactionRollsBackOnFailure) {
  TempDir dir;
  auto s = Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(s);
  {
    auto c = (*s)->Acquire();
    // The first insert succeeds, but the error returned from the second makes Transaction undo
    // both, so "a" has no row afterwards.
    auto st = c.Transaction([&]() -> kelvra::Status {
      Stmt a(c.db(), "INSERT INTO settings (key, value) VALUES ('a', '1')");
      if (auto r = a.Run(); !r) return r;
      Stmt b(c.db(), "INSERT INTO settings (key, value) VALUES ('a', '2')");  // duplicate key
      return b.Run();
    });
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find("UNIQUE constraint failed"), std::string::npos) << st.error().Text();
  }
  EXPECT_EQ((*s)->GetSetting("a", "none"), "none");
}

TEST(SettingsCatalogue, NumberSettingsAreWholeNumbersInRangeElseTheDefault) {
  TempDir dir;
  auto st = std::move(*kelvra::store::Store::Open(dir.File("kelvra.db")));
  // The bounds 30 and 7200 are themselves accepted. Outer whitespace is ignored and leading zeros
  // are decimal, so "0090" is 90. A sign, suffix, fraction, inner space or overflow discards the
  // whole text: "45s" gives 600, not 45.
  const std::pair<const char*, int> cases[] = {
      {"600", 600},
      {"30", 30},
      {"7200", 7200},
      {" 45\n", 45},
      {"0090", 90},
      {"29", 600},
      {"7201", 600},
      {"0", 600},
      {"-60", 600},
      {"+60", 600},
      {"", 600},
      {"  ", 600},
      {"45s", 600},
      {"4.5", 600},
      {"6 0", 600},
      {"abc", 600},
      {"99999999999999999999", 600},
  };
  EXPECT_EQ(kelvra::store::IntSetting(*st, "headless_timeout_s"), 600);  // nothing stored
  for (auto [text, want] : cases) {
    // SetSetting stores the bad texts too; range and format matter only on reading.
    ASSERT_TRUE(st->SetSetting("headless_timeout_s", text));
    EXPECT_EQ(kelvra::store::IntSetting(*st, "headless_timeout_s"), want) << '"' << text << '"';
  }
  // Every default of the catalogue is itself a valid value.
  for (const auto& spec : kelvra::store::SettingsCatalogue()) {
    if (spec.kind == "number" && !spec.default_value.empty()) {
      EXPECT_TRUE(kelvra::store::ParseIntSetting(spec, spec.default_value)) << spec.name;
    }
  }
}
