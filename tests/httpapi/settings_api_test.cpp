// The settings page's writes: all or nothing, then settings.updated with the
// keys stored (never their values).
#include <string>
#include <vector>

#include "api_fixture.h"

namespace {

using kelvra::Json;

class SettingsApiTest : public ApiTest {};

TEST_F(SettingsApiTest, StoredSettingsAreAnnouncedByKeyAndRefusedOnesNotAtAll) {
  // Drains the events queued so far, so the comparison below sees only what the PUT published.
  Events();
  auto ok = Call("PUT", "/api/settings", R"({"retention_days":"7","headless_adapter":"codex"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  // The body sends retention_days first, but the event lists the keys in sorted order.
  EXPECT_EQ(Events(), (std::vector<std::string>{"settings.updated " +
                                                Json{{"keys", {"headless_adapter", "retention_days"}}}.dump()}));

  // Each body pairs a valid retention_days of 9 with one refused key, so storing keys one by one
  // while checking would leave 9 in place of 7.
  for (const char* refused :
       {R"({"retention_days":"9","handoff_threshold_pct":"500"})", R"({"retention_days":"9","vault_salt":"x"})"}) {
    auto a = Call("PUT", "/api/settings", refused);
    EXPECT_EQ(a.status, 400) << refused << " " << a.body;
    EXPECT_TRUE(Events().empty()) << refused;
    EXPECT_EQ(st->GetSetting("retention_days", ""), "7") << "nothing of a refused body is stored";
  }
}

}  // namespace
