// Auto-apply over a real store and mirror: which suggestions the policy lets
// through, the daily cap per local day, what the new generation records, and
// undoing it through POST /api/suggestions/{id}/revert.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bus/bus.h"
#include "core/clock.h"
#include "core/json.h"
#include "http/router.h"
#include "httpapi/routes.h"
#include "knowledge/service.h"
#include "mirror/mirror.h"
#include "store/projects.h"
#include "store/skill_generations.h"
#include "store/skills.h"
#include "store/store.h"
#include "store/suggestions.h"
#include "support/knowledge_services.h"
#include "support/recorder.h"
#include "support/temp_dir.h"

using namespace kelvra;
namespace sfs = std::filesystem;

namespace {

// Milliseconds of a local wall-clock time.
int64_t LocalMs(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  // tm counts years from 1900 and months from zero, so 2026 is stored as 126 and March as 2.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // A negative value lets mktime work out whether daylight saving applies on that date. A fixed 0
  // would move the result by an hour in zones that are on summer time.
  t.tm_isdst = -1;
  // The cast comes before the multiplication, so the step from seconds to milliseconds is done in
  // 64 bits.
  return static_cast<int64_t>(std::mktime(&t)) * 1000;
}

// Fixture that wires a store, a mirror, an event bus and the knowledge services together under a
// clock the tests control. Skill and Suggest build the input, the tests call MaybeApply, and
// Lineage, MirrorFile and Drain show what it left in the store, on disk and on the bus.
class AutoApply : public ::testing::Test {
 protected:
  void SetUp() override {
    now = LocalMs(2026, 3, 10, 12, 0);
    // Every read of the clock moves it on by one millisecond, so successive timestamps differ and
    // keep their order. A test jumps to another time by assigning now.
    SetClockForTest([this] { return now++; });
    auto s = store::Store::Open(dir.File("kelvra.db"));
    ASSERT_TRUE(s) << s.error().Text();
    st = std::move(*s);
    mirror = std::make_unique<mirror::Mirror>(dir.path.string());
    svc = std::make_unique<KnowledgeServices>(st.get(), mirror.get(), &bus);
    // Subscribed before the first skill exists, so events from a test's own preparation land here
    // too and have to be drained before the step under test.
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    project = *store::CreateProject(*st, "Loja", "");
    other = *store::CreateProject(*st, "Outra", "");
  }
  // The installed clock captures this fixture, so it has to be replaced before the fixture is
  // destroyed.
  void TearDown() override { SetClockForTest({}); }

  // Creates a skill whose first generation holds the content. The running number keeps names
  // distinct within a test. The policy is written straight to the store after creation, so the
  // skill is read again to return a copy that carries it.
  store::Skill Skill(const std::string& policy, const std::string& content = "v1", const std::string& project_id = "") {
    auto k =
        svc->skills().Create(project_id.empty() ? project.ID : project_id, "Deploy " + std::to_string(++made), content);
    EXPECT_TRUE(k) << k.error().Text();
    EXPECT_TRUE(store::SetSkillPolicy(*st, k->ID, policy));
    return *store::GetSkill(*st, k->ID);
  }
  // Files a suggestion against the skill. An empty project_id means the skill's own project;
  // another id gives a suggestion whose project differs from its skill's. The content, diff and
  // change_summary in the payload, and the evidence, are what the new generation is later compared
  // with.
  store::Suggestion Suggest(const store::Skill& k, const std::string& type, const std::string& content,
                            const std::string& project_id = "", const std::string& origin = "") {
    store::Suggestion rec;
    rec.ProjectID = project_id.empty() ? k.ProjectID : project_id;
    rec.SkillID = k.ID;
    rec.Type = type;
    rec.Title = "Ajuste de " + k.Name;
    rec.Payload = EncodeCompact(
        Json{{"change_summary", "passo 2 corrigido"}, {"content", content}, {"diff", "-a\n+b"}, {"name", k.Name}});
    rec.Evidence = "falhou duas vezes";
    rec.Origin = origin;
    auto sg = svc->suggestions().Create(rec);
    EXPECT_TRUE(sg) << sg.error().Text();
    return *sg;
  }
  std::vector<store::SkillGeneration> Lineage(const std::string& skill_id) {
    return *store::ListGenerations(*st, skill_id);
  }
  // Looks only under the default project's folder. A missing file reads as an empty string, so a
  // comparison with real content fails instead of crashing.
  std::string MirrorFile(const store::Skill& k) {
    std::ifstream in(dir.path / "projects" / project.Slug / "skills" / (k.Slug + ".md"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Takes what is queued without waiting and stops at the first null. Tests also call it just to
  // discard earlier events.
  std::vector<bus::EventPtr> Drain() {
    std::vector<bus::EventPtr> out;
    while (auto ev = events->TryNext()) out.push_back(ev);
    return out;
  }

  int64_t now = 0;
  int made = 0;
  // Members are destroyed in reverse order: the subscription and the services go before the bus,
  // mirror and store they use, and the directory outlasts the database opened inside it.
  TempDir dir;
  std::unique_ptr<store::Store> st;
  std::unique_ptr<mirror::Mirror> mirror;
  bus::Bus bus;
  std::unique_ptr<KnowledgeServices> svc;
  std::unique_ptr<bus::Subscription> events;
  store::Project project, other;
};

TEST_F(AutoApply, OnlyWhatThePolicyAllowsIsApplied) {
  struct Case {
    const char* label;
    const char* type;
    const char* policy;
    bool other_project;  // the suggestion is filed in another project than the skill's
    const char* origin;
    bool deferred;
    bool applied;
  } cases[] = {
      {"correction under manual", "skill.correction", "manual", false, "", false, false},
      {"correction under auto_correction", "skill.correction", "auto_correction", false, "", false, true},
      {"correction under auto_total", "skill.correction", "auto_total", false, "", false, true},
      {"deferred correction", "skill.correction", "auto_correction", false, "", true, true},
      {"variant under auto_correction", "skill.variant", "auto_correction", false, "", false, false},
      {"variant under auto_total", "skill.variant", "auto_total", false, "", false, true},
      {"variant of another project's skill", "skill.variant", "auto_total", true, "", false, false},
      {"proactive correction", "skill.correction", "auto_total", false, "proactive", false, false},
      {"update_skill", "update_skill", "auto_total", false, "", false, false},
  };
  // Each case gets its own skill. Four of them are applied, which would overrun the cap of 3 if
  // they shared one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto k = Skill(c.policy);
    // The quotes, line break and backslash must survive being encoded into the JSON payload and
    // read back.
    auto sg = Suggest(k, c.type, "v2 \"corrigida\"\n\\fim", c.other_project ? other.ID : "", c.origin);
    if (c.deferred) ASSERT_TRUE(svc->suggestions().Decide(sg.ID, "deferred"));
    Drain();

    auto applied = svc->auto_applier().MaybeApply(sg.ID, 3);
    // A refusal is a successful result holding false; an error is a different outcome.
    ASSERT_TRUE(applied) << applied.error().Text();
    EXPECT_EQ(*applied, c.applied);
    auto after = store::GetSuggestion(*st, sg.ID);
    auto skill = store::GetSkill(*st, k.ID);
    auto lineage = Lineage(k.ID);
    // A refused suggestion must leave no trace: same status, same text, one generation and no
    // events.
    if (!c.applied) {
      EXPECT_EQ(after->Status, c.deferred ? "deferred" : "pending");
      EXPECT_EQ(after->AppliedGeneration, 0);
      EXPECT_EQ(skill->Content, "v1");
      EXPECT_EQ(lineage.size(), 1u);
      EXPECT_TRUE(Drain().empty());
      continue;
    }
    EXPECT_EQ(after->Status, "auto_applied");
    EXPECT_TRUE(after->ResolvedAt);
    ASSERT_EQ(lineage.size(), 2u);
    const auto& g = lineage[1];
    EXPECT_EQ(after->AppliedGeneration, g.Generation);
    // A variant of the skill's own project becomes a correction of that skill.
    EXPECT_EQ(g.EvolutionType, "correction");
    EXPECT_EQ(g.Authorship, "engine_auto");
    EXPECT_EQ(g.Snapshot, "v2 \"corrigida\"\n\\fim");
    EXPECT_EQ(g.Diff, "-a\n+b");
    EXPECT_EQ(g.ChangeSummary, "passo 2 corrigido");
    EXPECT_EQ(g.Evidence, "falhou duas vezes");
    EXPECT_EQ(g.PreviousGeneration, 1);
    EXPECT_EQ(skill->ActiveGeneration, g.Generation);
    EXPECT_EQ(skill->Content, g.Snapshot);
    EXPECT_EQ(MirrorFile(k), g.Snapshot);
    std::vector<std::string> types;
    Json auto_applied;
    for (const auto& ev : Drain()) {
      types.push_back(ev->Type);
      if (ev->Type == "skill.auto_applied") auto_applied = ev->Payload;
    }
    // Comparing whole vectors checks the order and also that no further event was published.
    EXPECT_EQ(types, (std::vector<std::string>{"skill.generation.created", "skill.saved", "skill.auto_applied",
                                               "suggestion.resolved"}));
    EXPECT_EQ(auto_applied, (Json{{"skill_id", k.ID}, {"suggestion_id", sg.ID}}));
  }
}

TEST_F(AutoApply, ANoOpOrResolvedSuggestionIsNotAppliedAndTakesNoSlot) {
  auto k = Skill("auto_correction", "texto atual");
  // The same text as the skill (as a proactive correction carries it).
  auto same = Suggest(k, "skill.correction", "texto atual");
  auto accepted = Suggest(k, "skill.correction", "outro texto");
  // Resolving in the store changes only the status, so the skill keeps its text and its single
  // generation.
  ASSERT_TRUE(store::ResolveSuggestion(*st, accepted.ID, "accepted"));
  for (const auto& id : {same.ID, accepted.ID}) {
    auto applied = svc->auto_applier().MaybeApply(id, 1);
    ASSERT_TRUE(applied) << applied.error().Text();
    EXPECT_FALSE(*applied);
  }
  EXPECT_EQ(store::GetSuggestion(*st, same.ID)->Status, "pending");
  EXPECT_EQ(Lineage(k.ID).size(), 1u);
  // The only slot of the day is still free.
  auto real = Suggest(k, "skill.correction", "texto corrigido");
  EXPECT_EQ(svc->auto_applier().MaybeApply(real.ID, 1), true);
  // An unknown id gives an error, not a result of false.
  EXPECT_FALSE(svc->auto_applier().MaybeApply("nao-existe", 1));
}

TEST_F(AutoApply, TheDailyCapCountsPerSkillAndLocalDay) {
  auto k = Skill("auto_total");
  auto k2 = Skill("auto_total");
  std::vector<bool> got;
  // The texts run from v2 to v5, each different from the current one, so the fourth is refused by
  // the cap and not as a no-op.
  for (int i = 1; i <= 4; ++i)
    got.push_back(*svc->auto_applier().MaybeApply(Suggest(k, "skill.correction", "v" + std::to_string(i + 1)).ID, 3));
  EXPECT_EQ(got, (std::vector<bool>{true, true, true, false}));
  // Another skill has a cap of its own; a cap of 0 applies nothing.
  EXPECT_EQ(svc->auto_applier().MaybeApply(Suggest(k2, "skill.correction", "outra").ID, 3), true);
  EXPECT_EQ(svc->auto_applier().MaybeApply(Suggest(k2, "skill.correction", "mais uma").ID, 0), false);

  // Just before local midnight the day is still full; just after it is a new day.
  auto waiting = Suggest(k, "skill.correction", "v9");
  now = LocalMs(2026, 3, 10, 23, 59);
  EXPECT_EQ(svc->auto_applier().MaybeApply(waiting.ID, 3), false);
  // The suggestion was filed on the 10th and refused then; the slot it takes belongs to the day it
  // is applied.
  now = LocalMs(2026, 3, 11, 0, 1);
  EXPECT_EQ(svc->auto_applier().MaybeApply(waiting.ID, 3), true);
  EXPECT_EQ(store::GetSkill(*st, k.ID)->Content, "v9");
}

// Puts the HTTP routes in front of the same store and services, so requests go through the router
// in process.
class RevertRoute : public AutoApply {
 protected:
  void SetUp() override {
    // The base must run first, because deps borrows raw pointers to objects it creates.
    AutoApply::SetUp();
    deps.store = st.get();
    deps.knowledge = svc.get();
    deps.bus = &bus;
    httpapi::RegisterSuggestionRoutes(router, deps);
  }
  struct Answer {
    int status;
    Json json;
  };
  Answer Revert(const std::string& id) {
    Recorder w;
    auto req = MakeRequest("POST", "/api/suggestions/" + id + "/revert");
    router.Serve(req, w);
    // With exceptions off, a body that is not JSON becomes a discarded value and does not throw.
    return {w.status, Json::parse(w.body, nullptr, false)};
  }

  httpapi::Deps deps;
  http::Router router;
};

TEST_F(RevertRoute, GoesBackToTheGenerationActiveBeforeTheAutoApply) {
  auto k = Skill("auto_correction", "v1");
  // Generation 2 by a person, then an edit in place: the edit is what was
  // active when auto-apply ran, so the revert lands there, not on generation 1.
  ASSERT_TRUE(svc->skills().AddGeneration(k.ID, {.EvolutionType = "correction", .Snapshot = "v2"}));
  // An edit in place also records a generation: creation is 1, the added one 2, this edit 3, and
  // the auto-apply below 4.
  ASSERT_TRUE(svc->skills().Update(k.ID, k.Name, "v2 editada"));
  auto sg = Suggest(k, "skill.correction", "v3 automática");
  ASSERT_EQ(svc->auto_applier().MaybeApply(sg.ID, 3), true);
  auto applied = store::GetSuggestion(*st, sg.ID)->AppliedGeneration;
  ASSERT_EQ(applied, 4);
  Drain();

  auto a = Revert(sg.ID);
  ASSERT_EQ(a.status, 200) << a.json.dump();
  EXPECT_EQ(a.json["id"], k.ID);
  EXPECT_EQ(a.json["content"], "v2 editada");
  // The pointer moves back to generation 3; no fifth generation is made to hold the old text.
  EXPECT_EQ(a.json["active_generation"], 3);
  EXPECT_EQ(store::GetSkill(*st, k.ID)->Content, "v2 editada");
  EXPECT_EQ(MirrorFile(k), "v2 editada");
  EXPECT_EQ(store::GetSuggestion(*st, sg.ID)->Status, "reverted");
  EXPECT_EQ(Lineage(k.ID).size(), 4u);  // the undone generation stays in the lineage
  Json reverted;
  for (const auto& ev : Drain())
    if (ev->Type == "skill.reverted") reverted = ev->Payload;
  EXPECT_EQ(reverted, (Json{{"generation", 3}, {"skill_id", k.ID}}));

  // Undone once; a suggestion that was never auto-applied cannot be undone.
  EXPECT_EQ(Revert(sg.ID).status, 409);
  auto pending = Suggest(k, "skill.correction", "v4");
  auto p = Revert(pending.ID);
  EXPECT_EQ(p.status, 409);
  EXPECT_TRUE(p.json["error"].get<std::string>().starts_with("sugestão não foi aplicada automaticamente"));
  auto missing = Revert("nao-existe");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json, (Json{{"error", "sugestão não encontrada"}}));
  // None of the three refused requests changed the skill.
  EXPECT_EQ(store::GetSkill(*st, k.ID)->Content, "v2 editada");
}

}  // namespace
