// The skill health scan over a real store: proactive corrections (when, what
// they say and carry, never twice, never auto-applied), the threshold
// setting, the suspension of auto-apply after a change made a skill worse,
// and the daily cap setting as the engine hands it to the auto-applier.
#include "distill/health.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "bus/bus.h"
#include "core/clock.h"
#include "core/json.h"
#include "distill/auto_applier.h"
#include "distill/daily_cap.h"
#include "knowledge/service.h"
#include "sqlite/stmt.h"
#include "store/projects.h"
#include "store/skill_generations.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/store.h"
#include "store/suggestions.h"
#include "support/knowledge_services.h"
#include "support/temp_dir.h"

using namespace kelvra;

namespace {

// Runs a real HealthChecker on a store in a temporary directory. The tests build a usage history
// for skills, call RunHealth and then look at the suggestions filed, the events published and the
// policies changed.
class Health : public ::testing::Test {
 protected:
  void SetUp() override {
    // Because no two readings are equal, skills, uses and suggestions have a definite order in
    // time, on which both the failure streaks and the scan order rely. The lambda holds a pointer
    // to the fixture, so TearDown has to remove it again.
    SetClockForTest([this] { return now++; });  // every reading a millisecond later
    auto s = store::Store::Open(dir.File("kelvra.db"));
    ASSERT_TRUE(s) << s.error().Text();
    st = std::move(*s);
    svc = std::make_unique<KnowledgeServices>(st.get(), nullptr, &bus);
    checker = std::make_unique<distill::HealthChecker>(st.get(), svc.get(), &bus);
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    project = store::CreateProject(*st, "Loja", "")->ID;
  }
  void TearDown() override { SetClockForTest({}); }

  // The policy is set in a second step after creation, so the skill is read again to return a copy
  // that already carries it.
  store::Skill Skill(const std::string& name, const std::string& policy = "manual",
                     const std::string& content = "passo 1", const std::string& project_id = "") {
    auto k = store::CreateSkill(*st, project_id.empty() ? project : project_id, name, content);
    EXPECT_TRUE(k) << k.error().Text();
    EXPECT_TRUE(store::SetSkillPolicy(*st, k->ID, policy));
    return *store::GetSkill(*st, k->ID);
  }
  // Resolved uses of one generation, oldest first.
  void Uses(const store::Skill& k, int64_t generation, const std::vector<std::string>& outcomes) {
    // Each use is closed before the next one is opened. Closing goes by skill and session, here
    // none, so two open uses could not be told apart.
    for (const auto& o : outcomes) {
      ASSERT_TRUE(store::RecordSkillUsageStart(*st, k.ID, std::nullopt, generation));
      ASSERT_TRUE(store::CloseSkillUsageBySession(*st, k.ID, "", o, 0, false, 10));
    }
  }
  // A generation written by auto-apply, made active.
  int64_t AutoGeneration(const store::Skill& k, const std::string& content) {
    // The authorship is what marks the generation as written by auto-apply. The number returned is
    // the one under which later uses must be recorded.
    auto g = store::AddGeneration(*st, k.ID,
                                  {.EvolutionType = "correction", .Snapshot = content, .Authorship = "engine_auto"});
    EXPECT_TRUE(g) << g.error().Text();
    return g->Generation;
  }
  // An empty project ID does not restrict the listing, so calling this without an argument covers
  // every project. Corrections from other origins are filtered out.
  std::vector<store::Suggestion> Proactive(const std::string& project_id = "") {
    store::SuggestionFilter f;
    f.project_id = project_id;
    f.type = "skill.correction";
    f.limit = -1;
    auto all = store::ListSuggestions(*st, f);
    EXPECT_TRUE(all) << all.error().Text();
    std::vector<store::Suggestion> out;
    for (auto& sg : *all)
      if (sg.Origin == "proactive") out.push_back(std::move(sg));
    return out;
  }
  // Events of other types are taken from the subscription and lost, so a test cannot drain one
  // type and then look for another published earlier. An empty type matches nothing and simply
  // clears the queue.
  std::vector<bus::EventPtr> Drain(const std::string& type) {
    std::vector<bus::EventPtr> out;
    while (auto ev = events->TryNext())
      if (ev->Type == type) out.push_back(ev);
    return out;
  }

  // Members are destroyed in reverse order: the subscription, the checker and the services go
  // before the bus and the store whose pointers they were given, and the store goes before the
  // directory that holds its file.
  int64_t now = 1'700'000'000'000;
  TempDir dir;
  std::unique_ptr<store::Store> st;
  bus::Bus bus;
  std::unique_ptr<KnowledgeServices> svc;
  std::unique_ptr<distill::HealthChecker> checker;
  std::unique_ptr<bus::Subscription> events;
  std::string project;
};

TEST_F(Health, AFailingSkillGetsOneProactiveCorrectionCarryingItsExactText) {
  // Quotes, backslashes, a line break and a tab all need escaping in JSON. The payload must give
  // back exactly this text when parsed.
  const std::string content = "Rode \"make deploy\"\nC:\\caminho\\novo\n\ttab e fim \\\"";
  auto k = Skill("Deploy \"prod\"", "manual", content);
  // One success followed by two failures: a streak of 2 and a rate of 1 in 3, the 33% that the
  // evidence text reports.
  Uses(k, 1, {"success", "error", "error"});
  Drain("");

  EXPECT_EQ(checker->RunHealth(), 1);
  auto filed = Proactive();
  ASSERT_EQ(filed.size(), 1u);
  const auto& sg = filed[0];
  EXPECT_EQ(sg.Type, "skill.correction");
  EXPECT_EQ(sg.Status, "pending");
  EXPECT_EQ(sg.ProjectID, project);
  EXPECT_EQ(sg.SkillID, k.ID);
  EXPECT_FALSE(sg.SessionID);
  EXPECT_EQ(sg.Title, "Correção proativa: Deploy \"prod\"");
  EXPECT_EQ(sg.Evidence, "Saúde degradada: 2 falha(s) consecutiva(s), taxa de sucesso 33% em 3 uso(s).");
  auto payload = Json::parse(sg.Payload);
  EXPECT_EQ(payload, (Json{{"change_summary", "correção proativa por degradação de saúde"},
                           {"content", content},
                           {"name", "Deploy \"prod\""}}));
  auto degraded = Drain("skill.health.degraded");
  ASSERT_EQ(degraded.size(), 1u);
  EXPECT_EQ(degraded[0]->Payload, (Json{{"diagnosis", sg.Evidence}, {"skill_id", k.ID}}));

  // Not again while it waits for review, deferred or not.
  EXPECT_EQ(checker->RunHealth(), 0);
  ASSERT_TRUE(svc->suggestions().Decide(sg.ID, "deferred"));
  // A third failure in a row makes the skill look worse, yet the deferred correction still blocks
  // a second one.
  Uses(k, 1, {"error"});
  EXPECT_EQ(checker->RunHealth(), 0);
  EXPECT_EQ(Proactive().size(), 1u);
}

TEST_F(Health, ACorrectionAlreadyFiledByAnAgentSuppressesTheProactiveOne) {
  auto reported = Skill("Deploy");
  // Has the same failures but no correction on file, which shows that the scan does file one and
  // that the other skill was left out because of its report.
  auto silent = Skill("Backup");
  Uses(reported, 1, {"error", "error"});
  Uses(silent, 1, {"error", "error"});
  store::Suggestion rec;
  rec.ProjectID = project;
  rec.SkillID = reported.ID;
  rec.Type = "skill.correction";
  rec.Title = "Correção: use a flag --force";
  rec.Payload = R"({"content":"passo 1 --force"})";
  ASSERT_TRUE(svc->suggestions().Create(rec));

  EXPECT_EQ(checker->RunHealth(), 1);
  auto filed = Proactive();
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].SkillID, silent.ID);
}

TEST_F(Health, TheThresholdSettingCountsOnlyAsAWholeNumberAboveZero) {
  struct Case {
    const char* setting;
    // Settings that are not usable fall back to a threshold of 2, so the skills with 2 and 3
    // failures are reported. With "4" none is, because the longest streak here is 3.
    std::vector<int> filed_for;  // which of the skills with 1, 2 and 3 failures in a row get a correction
  } cases[] = {
      {"0", {2, 3}},  {"", {2, 3}},     {"x", {2, 3}}, {"-1", {2, 3}},
      {" 2", {2, 3}}, {"1", {1, 2, 3}}, {"3", {3}},    {"4", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("health_consec_failures=\"") + c.setting + "\"");
    ASSERT_TRUE(st->SetSetting("health_consec_failures", c.setting));
    // Every case gets its own project, since the skills and corrections of earlier cases remain in
    // the store.
    std::string pid = store::CreateProject(*st, "Projeto " + std::to_string(++n), "")->ID;
    std::map<std::string, int> failures;
    for (int f = 1; f <= 3; ++f) {
      auto k = Skill("Skill " + std::to_string(f), "manual", "x", pid);
      // The leading success bounds the streak, so the skill has exactly f failures in a row.
      std::vector<std::string> outcomes{"success"};
      outcomes.insert(outcomes.end(), f, "error");
      Uses(k, 1, outcomes);
      failures[k.ID] = f;
    }
    // The returned count is ignored because the scan also covers earlier projects: with the
    // setting "1", their skills with a single failure get a correction too.
    checker->RunHealth();
    std::vector<int> got;
    for (const auto& sg : Proactive(pid)) got.push_back(failures[*sg.SkillID]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.filed_for);
  }
}

TEST_F(Health, AStoreErrorEndsTheScanAndKeepsWhatWasFiled) {
  for (const char* name : {"Um", "Dois", "Tres"}) Uses(Skill(name), 1, {"error", "error"});
  {
    // The connection is held only inside this block, so it is released before the scan needs one.
    auto c = st->Acquire();
    ASSERT_TRUE(
        sqlite::Exec(c.db(),
                     "CREATE TRIGGER full_disk BEFORE INSERT ON suggestions "
                     "WHEN (SELECT count(*) FROM suggestions) >= 1 BEGIN SELECT RAISE(ABORT, 'disco cheio'); END"));
  }
  // The trigger lets the first suggestion in and rejects the second. The scan then stops and
  // returns what it had filed, without undoing it.
  EXPECT_EQ(checker->RunHealth(), 1);
  auto filed = Proactive();
  ASSERT_EQ(filed.size(), 1u);
  // Most recently updated first.
  EXPECT_EQ(filed[0].Title, "Correção proativa: Tres");
}

TEST_F(Health, AProactiveCorrectionIsNeverAutoApplied) {
  // This policy would allow a correction to be applied automatically, so the refusal below comes
  // from the origin of the suggestion.
  auto k = Skill("Deploy", "auto_total", "passo 1");
  Uses(k, 1, {"error", "error"});
  ASSERT_EQ(checker->RunHealth(), 1);
  distill::ServiceAutoApplier applier(svc.get());
  auto proactive = Proactive()[0];
  EXPECT_EQ(applier.MaybeAutoApply(proactive.ID, 1), false);
  EXPECT_EQ(store::GetSuggestion(*st, proactive.ID)->Status, "pending");
  // Still only the generation the skill was created with: the refused correction changed nothing.
  EXPECT_EQ(store::ListGenerations(*st, k.ID)->size(), 1u);
  EXPECT_EQ(*store::CountAutoAppliedToday(*st, k.ID, 0), 0);
  // The day's only slot is still there for a real correction.
  store::Suggestion rec;
  rec.ProjectID = project;
  rec.SkillID = k.ID;
  rec.Type = "skill.correction";
  rec.Title = "Correção do passo 1";
  rec.Payload = R"({"content":"passo 1 corrigido"})";
  auto real = svc->suggestions().Create(rec);
  // With a cap of 1 this succeeds only if the refused suggestion did not use up the slot. It also
  // shows that the skill and its policy do accept automatic changes.
  EXPECT_EQ(applier.MaybeAutoApply(real->ID, 1), true);
}

// A change is judged either by a streak of failures in the active generation or by the drop in
// success rate against the one before. Only a generation written by auto-apply on a skill that is
// not already manual can be suspended.
TEST_F(Health, AutoApplyIsSuspendedWhenItsChangeDidWorse) {
  struct Case {
    const char* label;
    const char* policy;
    bool engine_auto;                 // the active generation was written by auto-apply
    // Serves as the baseline rate. Failures in it are not held against the new generation, so a
    // change that was just applied and has no uses yet is left alone.
    std::vector<std::string> before;  // uses of generation 1, oldest first
    // In the first row the rate goes from 3/3 to 4/6 without two failures in a row, so the drop
    // alone decides. Going from 7/10 to 2/3 is a loss of about 0.03 and is tolerated. Two uses are
    // too few to judge a rate, even at 1.0 against 0.5, but two failures in a row suffice.
    std::vector<std::string> after;   // uses of the active generation, oldest first
    bool suspended;
  } cases[] = {
      {"rate fell by a third",
       "auto_correction",
       true,
       {"success", "success", "success"},
       {"success", "error", "success", "error", "success", "success"},
       true},
      // 0.3 - 0.1 is a hair under 0.2 in binary floating point.
      {"exactly 0.1 lower",
       "auto_total",
       true,
       {"error", "error", "error", "error", "error", "error", "error", "success", "success", "success"},
       {"error", "error", "error", "error", "success"},
       true},
      {"only a little lower",
       "auto_total",
       true,
       {"success", "success", "success", "success", "success", "success", "success", "error", "error", "error"},
       {"success", "error", "success"},
       false},
      {"two failures right after the change", "auto_correction", true, {"success"}, {"error", "error"}, true},
      {"too few uses to judge", "auto_correction", true, {"success", "success"}, {"success", "error"}, false},
      {"just applied after failures", "auto_correction", true, {"success", "error", "error"}, {}, false},
      {"a person's generation",
       "auto_correction",
       false,
       {"success", "success", "success"},
       {"error", "error", "error"},
       false},
      {"already manual", "manual", true, {"success", "success", "success"}, {"error", "error", "error"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto k = Skill("Skill " + std::to_string(++n), c.policy);
    Uses(k, 1, c.before);
    // The person's generation is added without an authorship, which is the only thing that sets it
    // apart from one written by the engine.
    int64_t active =
        c.engine_auto ? AutoGeneration(k, "passo 1 automático")
                      : store::AddGeneration(*st, k.ID, {.EvolutionType = "correction", .Snapshot = "passo 1 revisto"})
                            ->Generation;
    Uses(k, active, c.after);
    // Clears the events caused by the setup and by earlier rows, so that the count below belongs
    // to this scan.
    Drain("");

    // Skills of earlier rows are scanned again but add no suspension event: the suspended ones are
    // manual by now, and nothing has changed for the others.
    checker->RunHealth();
    // Suspending means that the policy is set to manual; otherwise the skill keeps the policy it
    // had.
    EXPECT_EQ(store::GetSkill(*st, k.ID)->EvolutionPolicy, c.suspended ? "manual" : c.policy);
    auto suspended = Drain("skill.auto_suspended");
    ASSERT_EQ(suspended.size(), c.suspended ? 1u : 0u);
    if (c.suspended)
      EXPECT_EQ(suspended[0]->Payload,
                (Json{{"reason", "degradação de saúde após aplicação automática"}, {"skill_id", k.ID}}));
  }
}

TEST_F(Health, TheDailyCapSettingReachesTheAutoApplier) {
  struct Case {
    const char* setting;
    // With four offers this is the cap itself. Unlike the failure threshold, "0" is a valid value
    // and turns auto-apply off, while an empty, negative or non-numeric setting gives 3.
    int applied;  // of four corrections offered the same day
  } cases[] = {{"", 3}, {"2", 2}, {"0", 0}, {"-1", 3}, {"x", 3}};
  distill::ServiceAutoApplier applier(svc.get());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("auto_daily_cap=\"") + c.setting + "\"");
    ASSERT_TRUE(st->SetSetting("auto_daily_cap", c.setting));
    // The cap is counted per skill and day, so reusing a skill would let earlier cases use up its
    // slots.
    auto k = Skill("Skill " + std::to_string(++n), "auto_correction");
    int applied = 0;
    for (int i = 0; i < 4; ++i) {
      store::Suggestion rec;
      rec.ProjectID = project;
      rec.SkillID = k.ID;
      rec.Type = "skill.correction";
      rec.Title = "Correção " + std::to_string(i);
      rec.Payload = EncodeCompact(Json{{"content", "versão " + std::to_string(i)}});
      auto sg = svc->suggestions().Create(rec);
      // As the engine reads the setting for every suggestion it stores.
      int64_t cap = distill::ParseDailyCap(st->GetSetting("auto_daily_cap", "3"));
      // An error and a refusal both leave the count unchanged; only a correction that was really
      // applied raises it.
      if (auto r = applier.MaybeAutoApply(sg->ID, cap); r && *r) ++applied;
    }
    EXPECT_EQ(applied, c.applied);
  }
}

}  // namespace
