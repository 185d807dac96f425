// The end of a retrospective run over a real store: the synthesis of workflow
// skills (prompt within the byte budget, suggestions filed with the retro
// origin, a failing model reported per project) and the review of the run's
// suggestions (redundant ones merged, detected secrets never grouped, bulk
// decisions that touch only pending rows and report each failure).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/clock.h"
#include "core/json.h"
#include "knowledge/service.h"
#include "retro/consolidator.h"
#include "retro/synthesis_prompt.h"
#include "retro/synthesizer.h"
#include "store/projects.h"
#include "store/retro.h"
#include "store/secret_suppressions.h"
#include "store/sessions.h"
#include "store/store.h"
#include "store/suggestions.h"
#include "support/knowledge_services.h"
#include "support/scripted_model.h"
#include "support/temp_dir.h"

using namespace kelvra;
using testing_adapter::ScriptedModel;

namespace {

// Builds one answer item as the model would return it. The name carries the title's byte count,
// which lets a test tie a stored payload to its title: "Fluxo de release completo" is 25 bytes
// long and gives "fluxo-25".
std::string Candidate(const std::string& type, const std::string& title, const std::string& evidence = "unifica: a") {
  return Json{{"type", type},
              {"title", title},
              {"name", "fluxo-" + std::to_string(title.size())},
              {"content", "1. a\n2. b"},
              {"evidence", evidence},
              {"description", "d"}}
      .dump();
}

// Counts the item lines of a whole prompt by searching for a line break followed by "- ". The
// count is unsigned, so the five fixed lines must be present: without them the subtraction would
// wrap to a huge number. If the instructions gain or lose such a line, the 5 below has to follow.
size_t ItemLines(const std::string& prompt) {
  size_t n = 0;
  for (size_t at = prompt.find("\n- "); at != std::string::npos; at = prompt.find("\n- ", at + 1)) n++;
  // The fixed instructions hold five "- " lines of their own.
  return n - 5;
}

class ConsolidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each clock read returns a value one higher than the last, so rows filed one after another
    // get distinct, rising times. The newest-first checks depend on that. The hook goes in before
    // the store opens.
    SetClockForTest([this] { return now_.fetch_add(1); });
    auto s = store::Store::Open(dir.File("kelvra.db"));
    ASSERT_TRUE(s) << s.error().Text();
    st = std::move(*s);
    // Subscribe before the services exist, so that nothing they publish during a test is missed.
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    know = std::make_unique<KnowledgeServices>(st.get(), nullptr, &bus);
    // The run has to exist before Project() is called, because Project() links its session to this
    // id.
    run = store::CreateRetroRun(*st, {})->ID;
    project = Project("Loja");
  }
  void TearDown() override {
    st.reset();
    // The clock hook captures this fixture, so it must be removed before the fixture is destroyed.
    SetClockForTest({});
  }

  // A project with one session in the run.
  std::string Project(const std::string& name) {
    auto p = store::CreateProject(*st, name, "");
    EXPECT_TRUE(p) << p.error().Text();
    store::Session rec;
    rec.Adapter = "claude-code";
    rec.Mode = "observed";
    rec.Status = "observed";
    auto s = store::CreateSession(*st, rec);
    EXPECT_TRUE(s) << s.error().Text();
    EXPECT_TRUE(store::AddRunSession(*st, run, s->ID, p->ID));
    return p->ID;
  }
  // A suggestion filed as the run files them; `status` other than pending is set afterwards.
  std::string Filed(const std::string& type, const std::string& title, const Json& payload,
                    const std::string& project_id = "", const std::string& status = "pending",
                    const std::string& origin = "retroativa", const std::string& evidence = "") {
    // An empty project_id means the fixture's own project, and empty evidence becomes "ev " plus
    // the title, which the merge test later expects word for word.
    store::Suggestion rec;
    rec.ProjectID = project_id.empty() ? project : project_id;
    rec.Type = type;
    rec.Title = title;
    rec.Payload = payload.dump();
    rec.Origin = origin;
    rec.Evidence = evidence.empty() ? "ev " + title : evidence;
    // Creation goes through the service, which is wired to the bus, so it leaves events in the
    // queue. Tests that count events drain them first.
    auto made = know->suggestions().Create(rec);
    EXPECT_TRUE(made) << made.error().Text();
    if (status != "pending") {
      // The status is written straight to the store, past the service and the bus. This allows
      // states that a bulk decision would refuse, such as an accepted secret, and it records no
      // suppression for the hash.
      EXPECT_TRUE(store::ResolveSuggestion(*st, made->ID, status));
    }
    return made->ID;
  }
  // Secrets made here share title, mask and evidence and differ in the hash alone, so code that
  // compared titles would take them for duplicates.
  std::string Secret(const std::string& hash, const std::string& status = "pending") {
    return Filed("secret.detected", "Segredo detectado: github_token",
                 Json{{"hash", hash}, {"masked", "ghp_****"}, {"mode", "value"}, {"name", "github_token"}}, "", status,
                 "retroativa", "ghp_****");
  }
  // Dereferences the lookup without a check, so the id must belong to an existing suggestion.
  store::Suggestion Get(const std::string& id) { return *store::GetSuggestion(*st, id); }
  // An empty type places no restriction, so the result then covers the project's pending
  // suggestions of every type.
  std::vector<store::Suggestion> Pending(const std::string& project_id, const std::string& type = "") {
    store::SuggestionFilter f;
    f.project_id = project_id;
    f.status = "pending";
    f.type = type;
    return *store::ListSuggestions(*st, f);
  }
  // Drains the whole queue and keeps the payloads of one type; events of other types are lost.
  // Calling it with "" therefore works as a reset, and two calls in a row cannot collect two types
  // from the same action.
  std::vector<Json> Published(std::string_view type) {
    std::vector<Json> out;
    while (auto e = events->TryNext())
      if (e->Type == type) out.push_back(e->Payload);
    return out;
  }

  // Atomic, so that reads from different threads would still get different values.
  std::atomic<int64_t> now_{1'700'000'000'000};
  TempDir dir;
  std::unique_ptr<store::Store> st;
  // Declared ahead of the subscription and the services that use it. Members are destroyed in
  // reverse order, so the bus outlives both.
  bus::Bus bus;
  std::unique_ptr<bus::Subscription> events;
  std::unique_ptr<KnowledgeServices> know;
  std::string run, project;
};

// Runs the real path from stored suggestions to the prompt the model receives. The 600 items hold
// about 1.8 million bytes of text, while the largest budget is 96 * 1024 = 98304 bytes, so both
// selecting items and cutting summaries are needed in all three cases.
TEST_F(ConsolidationTest, SynthesisPromptKeepsToTheBudgetWithManyItems) {
  // Far more skills and memories, with long summaries, than any prompt may hold.
  const std::string long_text(3000, 'x');
  for (int i = 0; i < 300; i++) {
    Filed("skill.learned", "Skill " + std::to_string(i), Json{{"content", long_text + " passo " + std::to_string(i)}});
    Filed("add_memory", "Memória " + std::to_string(i), Json{{"content", long_text}});
  }
  struct Case {
    int64_t kib;
  };
  for (const auto& c : std::vector<Case>{{8}, {16}, {96}}) {
    SCOPED_TRACE(c.kib);
    // The budget is changed through the stored setting, which shows that the synthesizer reads it
    // from there and not from an argument.
    ASSERT_TRUE(st->SetSetting("distill_prompt_kib", std::to_string(c.kib)));
    // A fresh model per case keeps the recorded prompts apart, so exactly one is expected each
    // time.
    ScriptedModel model;
    retro::Synthesizer syn(st.get(), know.get(), model.Ask(), &bus);
    auto created = syn.SynthesizeProject({}, run, project);
    ASSERT_TRUE(created) << created.error().Text();
    ASSERT_EQ(model.Prompts().size(), 1u);
    const std::string prompt = model.Prompts()[0];
    EXPECT_LE(prompt.size(), static_cast<size_t>(c.kib) * 1024);
    EXPECT_LE(ItemLines(prompt), retro::kSynthMaxItems);
    // The lower bound matters as much as the upper ones: a planner that gave up and listed nothing
    // would pass every size check.
    EXPECT_GE(ItemLines(prompt), 2u);
    // Newest first: the last skill filed is listed, the first one is not.
    EXPECT_NE(prompt.find("| Skill 299 |"), std::string::npos);
    EXPECT_EQ(prompt.find("| Skill 0 |"), std::string::npos);
    // Each summary is cut to its size.
    EXPECT_NE(prompt.find(std::string(retro::kSynthBodyBytes, 'x') + "…\n"), std::string::npos);
    // One x more than the limit appears nowhere. Together with the check above, this fixes the cut
    // at exactly kSynthBodyBytes, followed by the ellipsis.
    EXPECT_EQ(prompt.find(std::string(retro::kSynthBodyBytes + 1, 'x')), std::string::npos);
  }
}

// Tests the planner directly, without store rows or a model, so that budgets can be set to the
// exact byte.
TEST_F(ConsolidationTest, SynthesisPromptListsSkillsBeforeMemoriesAndCountsWhatIsLeftOut) {
  auto item = [](const std::string& type, const std::string& title) {
    store::Suggestion s;
    s.Type = type;
    s.Title = title;
    // The line break inside the description must become a space, since an item takes one line of
    // the prompt. When a payload has no description, its content is shown instead, as the
    // synthesis test below relies on.
    s.Payload = Json{{"description", "linha 1\nlinha 2"}}.dump();
    return s;
  };
  std::vector<store::Suggestion> skills = {item("skill.learned", "Deploy"), item("skill.variant", "Deploy canário")};
  std::vector<store::Suggestion> memories = {item("add_memory", "Usa pnpm")};
  // Size of the prompt with no items. Adding the sizes of chosen lines gives budgets that fit with
  // no byte to spare, so an off-by-one in the comparison would fail.
  const size_t fixed = retro::FixedSynthPromptBytes("p1");
  const std::string l1 = retro::SynthItemLine(skills[0]), l2 = retro::SynthItemLine(skills[1]),
                    l3 = retro::SynthItemLine(memories[0]);
  EXPECT_EQ(l1, "- skill.learned | Deploy | linha 1 linha 2\n");

  struct Case {
    std::string label;
    size_t budget;
    std::string lines;
    size_t skills, memories, left_out;
  };
  // In the third case l1 takes 43 bytes and leaves 42. l2 needs 52, because the accented letter
  // counts as two bytes, and is passed over; l3 needs exactly 42 and is taken. The planner must
  // therefore go on after a line that does not fit, not stop there.
  const std::vector<Case> cases = {
      {"everything fits", fixed + l1.size() + l2.size() + l3.size(), l1 + l2 + l3, 2, 1, 0},
      {"the memory does not fit", fixed + l1.size() + l2.size(), l1 + l2, 2, 0, 1},
      {"a smaller later line still fits", fixed + l1.size() + l3.size(), l1 + l3, 1, 1, 1},
      {"no room for items", fixed, "", 0, 0, 3},
      {"budget below the fixed text", 10, "", 0, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto plan = retro::PlanSynthPrompt("p1", skills, memories, c.budget);
    // In the last case the budget is 10 bytes, yet the full fixed text still comes back. The
    // budget limits which items are added and does not shorten the instructions.
    EXPECT_EQ(plan.text, retro::BuildSynthPrompt("p1", c.lines));
    EXPECT_EQ(plan.skills, c.skills);
    EXPECT_EQ(plan.memories, c.memories);
    EXPECT_EQ(plan.left_out, c.left_out);
  }
  // The answer format names the project.
  EXPECT_NE(retro::BuildSynthPrompt("p1", "").find("\"project_id\":\"p1\"}\nSem texto fora do array.\n"),
            std::string::npos);

  // The item cap holds however large the budget.
  std::vector<store::Suggestion> many(retro::kSynthMaxItems + 10, skills[0]);
  // With about a gigabyte of budget, the item cap alone decides. Skills and memories share that
  // cap and skills go first, so they use it up: 10 skills and the one memory are left out, 11 in
  // all.
  auto plan = retro::PlanSynthPrompt("p1", many, memories, 1 << 30);
  EXPECT_EQ(plan.skills, retro::kSynthMaxItems);
  EXPECT_EQ(plan.memories, 0u);
  EXPECT_EQ(plan.left_out, 11u);
}

// Follows an answer from the model through parsing, filtering and filing to the stored row and the
// published event.
TEST_F(ConsolidationTest, SynthesisFilesNewWorkflowSkillsWithTheRetroOrigin) {
  Filed("skill.learned", "Gerar release", Json{{"content", "passos"}});
  Filed("skill.variant", "Publicar pacote", Json{{"content", "passos"}}, "", "pending", "incremental");
  Filed("add_memory", "Usa pnpm", Json{{"content", "pnpm"}});
  // A project with a single skill is not synthesised.
  const std::string lone = Project("Lone");
  Filed("skill.learned", "Só uma", Json{{"content", "x"}}, lone);
  Published("");

  ScriptedModel model;
  // The array sits inside prose, so the parser has to find it. Of its four candidates one is
  // filed: the second matches "Gerar release" once spaces and letter case are ignored, the third
  // is not a skill, and the fourth repeats the first within the same answer.
  model.answer = [](size_t, const std::string&) -> Result<std::string> {
    return "Aqui está: [" + Candidate("skill.learned", "Fluxo de release completo") + "," +
           Candidate("skill.learned", "  gerar RELEASE ") + "," + Candidate("add_memory", "Memória ignorada") + "," +
           Candidate("skill.learned", "Fluxo de release completo") + "]";
  };
  retro::Synthesizer syn(st.get(), know.get(), model.Ask(), &bus);
  ASSERT_TRUE(syn.Synthesize({}, run));

  ASSERT_EQ(model.Prompts().size(), 1u);  // the lone project asked nothing
  EXPECT_NE(model.Prompts()[0].find("- skill.learned | Gerar release | passos\n"), std::string::npos);
  EXPECT_NE(model.Prompts()[0].find("- add_memory | Usa pnpm | pnpm\n"), std::string::npos);
  EXPECT_EQ(store::GetRetroRun(*st, run)->LLMCalls, 1);

  std::vector<store::Suggestion> made;
  // The project also holds the pending "Gerar release", so the new skill is picked out by title.
  // Finding it once shows that the repeat was dropped.
  for (auto& s : Pending(project, "skill.learned"))
    if (s.Title == "Fluxo de release completo") made.push_back(s);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].Origin, "retroativa");
  EXPECT_EQ(made[0].Evidence, "unifica: a");
  EXPECT_FALSE(made[0].SessionID);
  EXPECT_FALSE(made[0].SkillID);
  // Compared as text, so the set of keys and their alphabetical order both count. Type, title and
  // evidence are stored in their own columns and stay out of the payload; parent_skill_ids is
  // written as null, not omitted.
  EXPECT_EQ(made[0].Payload, R"({"content":"1. a\n2. b","description":"d","name":"fluxo-25","parent_skill_ids":null})");
  EXPECT_EQ(Pending(project, "skill.learned").size(), 2u);  // the known title was not filed again
  EXPECT_EQ(Pending(project, "add_memory").size(), 1u);
  EXPECT_EQ(Pending(lone).size(), 1u);

  auto proposed = Published(bus::events::kRetroSynthesizeProposed);
  ASSERT_EQ(proposed.size(), 1u);
  // The created count reports what was filed, 1, and not the four candidates that the model
  // returned.
  EXPECT_EQ(proposed[0], (Json{{"created", 1}, {"project_id", project}, {"run_id", run}}));
}

// A failure in one project must not end the run. Both projects hold the same titles, so the
// outcome differs only through the model's answer.
TEST_F(ConsolidationTest, ModelErrorIsReportedPerProjectAndCreatesNothing) {
  const std::string other = Project("Outro");
  for (const auto& p : {project, other}) {
    Filed("skill.learned", "Etapa A", Json{{"content", "a"}}, p);
    Filed("skill.learned", "Etapa B", Json{{"content", "b"}}, p);
  }
  Published("");
  ScriptedModel model;
  model.answer = [&](size_t, const std::string& prompt) -> Result<std::string> {
    // The failure is tied to the project id that the prompt's answer format contains, so the test
    // does not depend on which project is asked first.
    if (prompt.find("\"project_id\":\"" + project + "\"") != std::string::npos)
      return tl::unexpected(Error("o modelo excedeu o tempo"));
    return "[" + Candidate("skill.learned", "Fluxo A e B") + "]";
  };
  retro::Synthesizer syn(st.get(), know.get(), model.Ask(), &bus);
  ASSERT_TRUE(syn.Synthesize({}, run));
  EXPECT_EQ(model.Prompts().size(), 2u);

  EXPECT_EQ(Pending(project).size(), 2u);  // nothing new for the failed project
  EXPECT_EQ(Pending(other).size(), 3u);    // the next project still went on
  std::vector<Json> errors, proposed;
  // One loop sorts both event types, because Published() would throw away the second type while
  // collecting the first.
  while (auto e = events->TryNext()) {
    if (e->Type == bus::events::kRetroSynthesizeError) errors.push_back(e->Payload);
    if (e->Type == bus::events::kRetroSynthesizeProposed) proposed.push_back(e->Payload);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["run_id"], run);
  EXPECT_EQ(errors[0]["project_id"], project);
  // Searches for the message instead of comparing it whole, which leaves room for context added
  // around the model's error.
  EXPECT_NE(errors[0]["error"].get<std::string>().find("o modelo excedeu o tempo"), std::string::npos);
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(proposed[0]["project_id"], other);
  EXPECT_EQ(store::GetRetroRun(*st, run)->LLMCalls, 1);  // only the call that answered
}

TEST_F(ConsolidationTest, ConsolidationMergesRedundantSuggestionsButNeverDetectedSecrets) {
  // These two titles differ in letter case and in one small word, "de" against "do", so exact
  // comparison would not bring them together.
  const std::string older = Filed("add_memory", "Usar pnpm em vez de npm", Json{{"content", "sempre pnpm install"}});
  const std::string newer = Filed("add_memory", "usar PNPM em vez do npm", Json{{"content", "pnpm"}});
  const std::string alone = Filed("add_memory", "Testes com vitest", Json{{"content", "vitest run"}});
  // Same title as a memory, another type: never merged with it.
  const std::string skill = Filed("skill.learned", "Usar pnpm em vez de npm", Json{{"content", "x"}});
  // Two values leaked through one pattern: same title, each its own hash.
  const std::string h1(64, 'a'), h2(64, 'b');
  const std::string s1 = Secret(h1), s2 = Secret(h2);
  // Kept to prove later that a secret's payload is left exactly as it was, without even the
  // occurrences field that other suggestions receive.
  const std::string s1_payload = Get(s1).Payload;

  retro::Consolidator con(st.get(), know.get());
  Published("");  // drop the creation events
  ASSERT_TRUE(con.Consolidate(run));

  // Every change reaches the review queue as an event carrying the record:
  // the merged member rejected, the survivors with their new payload.
  std::map<std::string, Json> heard;
  // Keyed by id, so if a suggestion were announced more than once, the last state would be the one
  // checked.
  for (const auto& p : Published(bus::events::kSuggestionResolved)) heard[p["id"].get<std::string>()] = p;
  // The two suggestions with no duplicate are announced too, since they are rewritten with a count
  // of their own.
  ASSERT_TRUE(heard.count(older) && heard.count(newer) && heard.count(alone) && heard.count(skill))
      << heard.size() << " eventos";
  EXPECT_EQ(heard[newer]["status"], "rejected");
  EXPECT_EQ(heard[older]["status"], "pending");
  // The event carries the payload as a JSON string inside the record, so it needs a second parse.
  // The count of 2 is the survivor plus the one merged into it.
  EXPECT_EQ(Json::parse(heard[older]["payload"].get<std::string>())["occurrences"], 2) << heard[older].dump();
  EXPECT_FALSE(heard.count(s1) || heard.count(s2)) << "secrets are left alone";

  EXPECT_EQ(Get(newer).Status, "rejected");
  const auto survivor = Get(older);  // the longer title and body
  EXPECT_EQ(survivor.Status, "pending");
  EXPECT_EQ(Json::parse(survivor.Payload)["occurrences"], 2);
  // The rejected member's evidence is not lost: it is appended to the survivor's after a "---"
  // line.
  EXPECT_EQ(survivor.Evidence, "ev Usar pnpm em vez de npm\n---\nev usar PNPM em vez do npm");
  EXPECT_EQ(Json::parse(Get(alone).Payload)["occurrences"], 1);
  EXPECT_EQ(Get(skill).Status, "pending");
  for (const auto& id : {s1, s2}) EXPECT_EQ(Get(id).Status, "pending");
  EXPECT_EQ(Get(s1).Payload, s1_payload);

  // The batch view: per type with counts; each secret an entry of its own.
  Filed("add_memory", "Incremental fica fora", Json{{"content", "y"}}, "", "pending", "incremental");
  auto view = con.BatchView(run);
  ASSERT_TRUE(view) << view.error().Text();
  ASSERT_EQ(view->size(), 1u);
  EXPECT_EQ((*view)[0].project_id, project);
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& g : (*view)[0].groups) {
    std::vector<std::string> ids;
    for (const auto& s : g.items) ids.push_back(s.ID);
    got.emplace_back(g.type, ids);
  }
  // Secrets come first, then skills, then memories, with the newest first inside a type: s2 before
  // s1, and alone before older. The merged suggestion is absent because it is no longer pending.
  // The two secrets share a type but remain separate groups.
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"secret.detected", {s2}}, {"secret.detected", {s1}}, {"skill.learned", {skill}}, {"add_memory", {alone, older}}};
  EXPECT_EQ(got, want);
  auto json = retro::BatchViewJson(*view);
  // The count is the number of suggestions listed, 2, and not the sum of their occurrences, which
  // would be 3.
  EXPECT_EQ(json[0]["groups"][3]["count"], 2);
  EXPECT_EQ(json[0]["groups"][0]["items"][0]["id"], s2);
  // An empty view becomes JSON null, not an empty array, so readers of this output have to accept
  // null.
  EXPECT_TRUE(retro::BatchViewJson({}).is_null());
}

// The update the consolidation writes through: only a pending suggestion's
// text changes, and each change is announced with the record.
TEST_F(ConsolidationTest, RevisingTheTextTouchesOnlyPendingSuggestionsAndAnnouncesIt) {
  // A deferred suggestion is refused with the same error as a rejected one, while an unknown id
  // has an error kind of its own, so callers can tell the two situations apart.
  struct Case {
    std::string status;  // "" = no such suggestion
    ErrorKind refused;   // ErrorKind::None when it is revised
  } cases[] = {
      {"pending", ErrorKind::None},
      {"rejected", ErrorKind::AlreadyResolved},
      {"deferred", ErrorKind::AlreadyResolved},
      {"", ErrorKind::NoRows},
  };
  for (const auto& c : cases) {
    const std::string id = c.status.empty()
                               ? "sugestao-inexistente"
                               : Filed("add_memory", "Memória " + c.status, Json{{"content", "antes"}}, "", c.status);
    Published("");  // drop the creation events
    auto r = know->suggestions().UpdatePending(id, "Título novo", R"({"content":"depois"})", "ev nova");
    // Collected before the outcome is examined, so the refused cases can also show that they
    // announced nothing.
    auto heard = Published(bus::events::kSuggestionResolved);
    if (c.refused == ErrorKind::None) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(Get(id).Title, "Título novo");
      EXPECT_EQ(Get(id).Evidence, "ev nova");
      ASSERT_EQ(heard.size(), 1u) << c.status;
      EXPECT_EQ(heard[0]["payload"], R"({"content":"depois"})");
      continue;
    }
    ASSERT_FALSE(r) << c.status;
    EXPECT_TRUE(r.error().Is(c.refused)) << c.status << ": " << r.error().Text();
    EXPECT_TRUE(heard.empty()) << c.status;
    // Skipped for the unknown id, because Get() would dereference a missing row.
    if (!c.status.empty()) EXPECT_EQ(Get(id).Title, "Memória " + c.status);
  }
}

// Rejecting a secret has a lasting effect beyond its status: its hash becomes suppressed. The test
// checks that this happens for exactly the rows that the call resolved.
TEST_F(ConsolidationTest, BulkRejectingSecretsSuppressesEachHashAndSkipsRowsNotPending) {
  const std::string h1(64, '1'), h2(64, '2'), h3(64, '3'), h4(64, '4'), h5(64, '5');
  const std::string p1 = Secret(h1), p2 = Secret(h2), deferred = Secret(h3, "deferred"),
                    accepted = Secret(h4, "accepted");
  // A memory that carries a hash in its payload. If the type were not checked, rejecting by id
  // would suppress h5 as well.
  const std::string memory = Filed("add_memory", "Memória", Json{{"content", "m"}, {"hash", h5}});

  retro::Consolidator con(st.get(), know.get());
  // Six ids go in. p1 and p2 are resolved; the deferred one, the accepted one, the memory and the
  // unknown id make the 4 skipped. Skips are not errors, and p2 comes last to show that they do
  // not stop the loop.
  auto r = con.BulkResolve({.project_id = project,
                            .type = "secret.detected",
                            .action = "rejected",
                            .ids = {p1, deferred, accepted, memory, "nenhuma", p2}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->resolved, 2);
  EXPECT_EQ(r->skipped, 4);
  EXPECT_TRUE(r->errors.empty());
  struct Want {
    std::string id, status, hash;
    bool suppressed;
  };
  for (const auto& w : std::vector<Want>{{p1, "rejected", h1, true},
                                         {p2, "rejected", h2, true},
                                         {deferred, "deferred", h3, false},
                                         {accepted, "accepted", h4, false},
                                         {memory, "pending", h5, false}}) {
    SCOPED_TRACE(w.hash);
    EXPECT_EQ(Get(w.id).Status, w.status);
    EXPECT_EQ(store::IsSecretSuppressed(*st, w.hash), w.suppressed);
  }

  // The whole group: only the pending rows.
  const std::string h6(64, '6');
  const std::string p3 = Secret(h6);
  // An empty id list selects the whole group instead of nothing. p1 and p2 were already rejected
  // above, so p3 is the one row left to resolve.
  auto all = con.BulkResolve({.project_id = project, .type = "secret.detected", .action = "rejected", .ids = {}});
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->resolved, 1);
  EXPECT_EQ(Get(p3).Status, "rejected");
  EXPECT_TRUE(store::IsSecretSuppressed(*st, h6));
  EXPECT_EQ(Get(deferred).Status, "deferred");
}

// Accepting can fail row by row, here for a memory whose content is only spaces. It is filed
// between two good ones, so whichever direction the rows are taken in, a good one follows the
// failure.
TEST_F(ConsolidationTest, BulkAcceptCollectsEachFailureAndGoesOn) {
  const std::string good1 = Filed("add_memory", "Usa pnpm", Json{{"content", "Use pnpm."}});
  const std::string blank = Filed("add_memory", "Vazia", Json{{"content", "  "}});
  const std::string good2 = Filed("add_memory", "Roda vitest", Json{{"content", "Rode vitest."}});
  const std::string other =
      Filed("add_memory", "De outra origem", Json{{"content", "z"}}, "", "pending", "incremental");
  retro::Consolidator con(st.get(), know.get());

  // An unknown action is refused for the call as a whole before any row is touched, which is why
  // all four suggestions are still pending afterwards.
  auto bad = con.BulkResolve({.project_id = project, .type = "add_memory", .action = "aprovar", .ids = {}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "status inválido: aprovar");
  EXPECT_EQ(Pending(project).size(), 4u);

  auto r = con.BulkResolve({.project_id = project, .type = "add_memory", .action = "accepted", .ids = {}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->resolved, 2);
  ASSERT_EQ(r->errors.size(), 1u);
  EXPECT_EQ(r->errors[0].id, blank);
  EXPECT_EQ(r->errors[0].error, "conteúdo vazio");
  EXPECT_EQ(Get(good1).Status, "accepted");
  EXPECT_EQ(Get(good2).Status, "accepted");
  // A failed row keeps its pending status, so it can still be decided later.
  EXPECT_EQ(Get(blank).Status, "pending");
  EXPECT_EQ(Get(other).Status, "pending");  // not a retro suggestion

  // Secrets cannot be accepted: each one fails on its own, none is resolved.
  const std::string s1 = Secret(std::string(64, 'c')), s2 = Secret(std::string(64, 'd'));
  // The call itself succeeds even when every row fails, so callers must look at the errors list
  // and not just at the result. The same type can be rejected in bulk; it is accepting that has no
  // meaning for it.
  auto secrets = con.BulkResolve({.project_id = project, .type = "secret.detected", .action = "accepted", .ids = {}});
  ASSERT_TRUE(secrets) << secrets.error().Text();
  EXPECT_EQ(secrets->resolved, 0);
  ASSERT_EQ(secrets->errors.size(), 2u);
  for (const auto& e : secrets->errors) EXPECT_EQ(e.error, "tipo de sugestão desconhecido: secret.detected");
  EXPECT_EQ(Get(s1).Status, "pending");
  EXPECT_EQ(Get(s2).Status, "pending");
}

}  // namespace
