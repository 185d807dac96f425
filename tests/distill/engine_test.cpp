// The engine over a real store and a scripted model: batches that fit the
// prompt budget, what each batch lists, screening, the treatment of
// candidates, the CLI and model asked, failures, overlap and cancellation.
#include "distill/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "bus/bus.h"
#include "core/clock.h"
#include "distill/prompt.h"
#include "knowledge/service.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/store.h"
#include "store/suggestions.h"
#include "support/engine_fixture.h"
#include "support/fakes.h"
#include "support/scripted_model.h"
#include "support/utf8.h"

using namespace kelvra;
using testing_adapter::EngineFixture;
using testing_adapter::ScriptedModel;
using namespace std::chrono_literals;

namespace {

// One hour in milliseconds, the unit of the test clock now_.
constexpr int64_t kHour = 3600000;

// Answers by call number: the first suggestion is applied, the second fails and later ones are
// declined. Five offers therefore give one auto-applied suggestion, and they also show that an
// error on one does not stop the others from being offered. Each call is recorded with its cap.
struct FakeApplier : distill::AutoApplier {
  std::vector<std::pair<std::string, int64_t>> calls;
  kelvra::Result<bool> MaybeAutoApply(const std::string& id, int64_t cap) override {
    calls.emplace_back(id, cap);
    if (calls.size() == 1) return true;
    if (calls.size() == 2) return Fail("aplicador indisponível");
    return false;
  }
};

// Returns a fixed number of proactive corrections and counts its runs, so a test can tell a scan
// that ran once from one that was skipped or repeated.
struct FakeHealth : distill::HealthScan {
  int proactive = 0;
  int runs = 0;
  int RunHealth() override {
    ++runs;
    return proactive;
  }
};

// The search resumes one byte after the start of each match, not after its end, so overlapping
// matches count too: "aa" occurs twice in "aaa".
size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class EngineTest : public EngineFixture {
 protected:
  // Every model call of the engine goes through this callable, which lets the tests read the
  // prompts and script the replies.
  void SetUp() override { StartEngineAsking(model.Ask()); }

  std::string Project(const std::string& name) { return store::CreateProject(*st, name, "")->ID; }

  // An ended session started one second after the previous one.
  std::string AddSession(const std::string& project, const std::vector<std::pair<std::string, std::string>>& evs) {
    // Gives each session its own start time. Without the step, sessions could share a timestamp
    // and the oldest-first checks would have no defined order.
    now_ += 1000;
    store::Session rec;
    rec.ProjectID = project;
    rec.Adapter = "claude-code";
    rec.Mode = "observed";
    rec.Status = "observed";
    auto s = store::CreateSession(*st, rec);
    EXPECT_TRUE(s) << s.error().Text();
    for (const auto& [role, content] : evs)
      EXPECT_TRUE(store::AppendTranscriptEvent(*st, s->ID, role, "text", content, 0, 0));
    return s->ID;
  }
  // A session worth distilling, of about `bytes` of transcript.
  std::string AddLongSession(const std::string& project, size_t bytes) {
    std::vector<std::pair<std::string, std::string>> evs;
    // Each event adds its content plus 12 bytes for what a rendered line has around it. With a
    // one-digit i that is 169 + 12 = 181, so asking for 1300 bytes stops after 8 events, at 1448.
    // The result can exceed the request by up to one event.
    for (size_t made = 0, i = 0; made < bytes; ++i) {
      std::string content = "passo " + std::to_string(i) + " da tarefa: " + std::string(150, 'x');
      made += content.size() + 12;
      // Even events come from the user and odd ones from the assistant, so the session reads as a
      // real exchange.
      evs.emplace_back(i % 2 ? "assistant" : "user", content);
    }
    return AddSession(project, evs);
  }

  std::vector<std::string> Prompts() const { return model.Prompts(); }
  // The model answers every call with `text`.
  void Answer(const std::string& text) {
    // The text is captured by copy because the model is asked long after Answer has returned.
    model.answer = [text](size_t, const std::string&) { return kelvra::Result<std::string>(text); };
  }
  // Every event published since the last call.
  std::vector<bus::EventPtr> Drain() {
    std::vector<bus::EventPtr> out;
    while (auto e = events->TryNext()) out.push_back(e);
    return out;
  }
  // Keeps publication order. It works on an already drained list because Drain empties the
  // subscription: a test that checks several event types must drain once and filter that same list
  // repeatedly.
  static std::vector<Json> Payloads(const std::vector<bus::EventPtr>& evs, std::string_view type) {
    std::vector<Json> out;
    for (const auto& e : evs)
      if (e->Type == type) out.push_back(e->Payload);
    return out;
  }
  // An unset AnalyzedAt is what keeps a session pending, so this also tells whether the next sweep
  // will take it.
  bool Analyzed(const std::string& id) { return store::GetSession(*st, id)->AnalyzedAt.has_value(); }
  // ListSuggestions returns the newest first. The reversal lets tests index suggestions in the
  // order in which they were created.
  std::vector<store::Suggestion> Stored() {
    store::SuggestionFilter f;
    f.limit = -1;
    auto all = *store::ListSuggestions(*st, f);
    std::reverse(all.begin(), all.end());  // oldest first
    return all;
  }

  ScriptedModel model;
};

}  // namespace

// The twelve sessions come to about 17 KB of transcript, more than two prompts of 8 KiB can hold
// even before the instructions are added, so at least three batches are needed.
TEST_F(EngineTest, ManySessionsAreSplitIntoBatchesThatFitTheBudget) {
  ASSERT_TRUE(st->SetSetting("distill_prompt_kib", "8"));
  const std::string p = Project("Loja");
  std::vector<std::string> ids;
  // Sessions 0, 3, 6 and 9 have no project and the others belong to Loja. Batching has to keep the
  // order of age across this mix.
  for (int i = 0; i < 12; ++i) ids.push_back(AddLongSession(i % 3 ? p : "", 1300));

  auto r = engine->Sweep({});
  ASSERT_TRUE(r) << r.error().Text();
  auto prompts = Prompts();
  ASSERT_GT(prompts.size(), 2u);
  EXPECT_EQ(engine->LLMCalls(), static_cast<int64_t>(prompts.size()));
  // The budget covers the whole prompt in bytes, with instructions and listings, not just the
  // transcripts.
  for (size_t i = 0; i < prompts.size(); ++i) EXPECT_LE(prompts[i].size(), 8u * 1024) << "prompt " << i;
  // Every session in exactly one prompt, oldest first across the batches.
  size_t last_prompt = 0;
  for (const auto& id : ids) {
    size_t seen = 0, where = 0;
    // The needle ends with a space after the ID, so an ID that is the beginning of another one
    // cannot match it.
    for (size_t i = 0; i < prompts.size(); ++i)
      if (size_t n = Count(prompts[i], "=== Sessão " + id + " ")) seen += n, where = i;
    EXPECT_EQ(seen, 1u) << id;
    // Sessions may share a prompt, so the index may stay the same from one session to the next,
    // but it may not go down.
    EXPECT_GE(where, last_prompt) << "out of order: " << id;
    last_prompt = where;
    EXPECT_TRUE(Analyzed(id)) << id;
  }
  EXPECT_EQ(r->Sessions, 12);
  EXPECT_EQ(r->ScreenedOut, 0);

  auto evs = Drain();
  EXPECT_EQ(Payloads(evs, "sweep.started"), (std::vector<Json>{Json{{"sessions", 12}}}));
  auto progress = Payloads(evs, "sweep.progress");
  // One progress event per batch, counted from 1: with three batches they carry done 1, 2 and 3,
  // each with total 3.
  ASSERT_EQ(progress.size(), prompts.size());
  for (size_t i = 0; i < progress.size(); ++i)
    EXPECT_EQ(progress[i], (Json{{"done", i + 1}, {"total", prompts.size()}}));
  auto finished = Payloads(evs, "sweep.finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["sessions"], 12);
  EXPECT_EQ(finished[0]["created"], 0);

  // Done and Total keep the figures of the finished sweep and are not reset to zero; Running alone
  // tells that it is over.
  auto status = engine->Status();
  EXPECT_FALSE(status.Running);
  EXPECT_EQ(status.Done, static_cast<int64_t>(prompts.size()));
  EXPECT_EQ(status.Total, static_cast<int64_t>(prompts.size()));
  ASSERT_TRUE(status.Last);
  EXPECT_EQ(status.Last->Error, "");
  EXPECT_EQ(status.Last->Counts.Sessions, 12);

  // Nothing is left for the next sweep.
  auto again = engine->Sweep({});
  ASSERT_TRUE(again);
  // The first sweep marked all twelve sessions as analyzed, so this one finds none and the number
  // of prompts stays as it was.
  EXPECT_EQ(again->Sessions, 0);
  EXPECT_EQ(Prompts().size(), prompts.size());
}

TEST_F(EngineTest, ATranscriptIsCutToFitWithoutSplittingCharacters) {
  // The letters with accents take two bytes each in UTF-8, so a cut at an arbitrary byte would
  // often split one. The words at both ends show whether the head and the tail survive.
  std::string content = "INÍCIO ";
  while (content.size() < 30000) content += "ação é cão ";
  content += " FIM";
  // The transcript as it is written into the prompt. Passing it to CutTranscript gives the text
  // that the usual cut alone would leave.
  const std::string rendered = "USER: " + content + "\n";
  struct Case {
    const char* kib;
    // With 96 KiB the text cut to 12000 bytes fits and must appear in the prompt unchanged. With 8
    // KiB, which is 8192 bytes, it cannot fit, so a shorter cut has to replace it.
    bool usual_cut;  // the 12000-byte cut is enough
  } cases[] = {{"96", true}, {"8", false}};
  for (const auto& c : cases) {
    // The model keeps the prompts of earlier cases, so this sweep must add exactly one and its
    // prompt is the last.
    const size_t before = Prompts().size();
    ASSERT_TRUE(st->SetSetting("distill_prompt_kib", c.kib));
    std::string id = AddSession("", {{"user", content}});
    auto r = engine->Sweep({});
    ASSERT_TRUE(r) << r.error().Text();
    auto prompts = Prompts();
    ASSERT_EQ(prompts.size(), before + 1) << c.kib;
    const std::string& prompt = prompts.back();
    EXPECT_LE(prompt.size(), std::stoul(c.kib) * 1024) << c.kib;
    EXPECT_TRUE(ValidUtf8(prompt)) << c.kib;
    // A transcript that needs more than the usual cut must still show a single marker, not one for
    // each attempt.
    EXPECT_EQ(Count(prompt, std::string(distill::kCutMarker)), 1u) << c.kib;
    EXPECT_NE(prompt.find("=== Sessão " + id + " (project_id=) ===\nUSER: INÍCIO ação"), std::string::npos) << c.kib;
    // The last words of the transcript stand directly before the closing instruction, so the text
    // was taken from the middle and not from the end.
    EXPECT_NE(prompt.find(" FIM\n\nResponda APENAS"), std::string::npos) << c.kib;
    EXPECT_EQ(prompt.find(distill::CutTranscript(rendered)) != std::string::npos, c.usual_cut) << c.kib;
    EXPECT_TRUE(Analyzed(id));
  }
}

TEST_F(EngineTest, EachBatchListsOnlyItsProjectsSkillsAndPendingSuggestions) {
  ASSERT_TRUE(st->SetSetting("distill_prompt_kib", "8"));
  const std::string a = Project("Alfa"), b = Project("Beta");
  // A listed skill shows only an excerpt of its content on one line: these three lines must appear
  // as "passo a1 passo a2", with the line break turned into a space and the third line left out.
  auto ka = store::CreateSkill(*st, a, "Deploy Alfa", "passo a1\npasso a2\npasso a3");
  auto kb = store::CreateSkill(*st, b, "Deploy Beta", "passo b1");
  ASSERT_TRUE(ka && kb);
  // Many more skills of Alfa than its share of the prompt can list.
  for (int i = 0; i < 80; ++i)
    ASSERT_TRUE(store::CreateSkill(*st, a, "Skill antiga " + std::to_string(i), std::string(60, 'c')));
  // Moves the clock past the creation of the 80 other skills, so that the update below makes this
  // one the most recent.
  now_ += 1000;
  ASSERT_TRUE(store::UpdateSkill(*st, ka->ID, ka->Name, ka->Content));  // listed first: most recently updated
  // One suggestion for each project and one without a project. The last must be listed in both
  // batches, the others only in their own.
  for (auto [project, title] : {std::pair{a, "Sugestão de Alfa"}, {b, "Sugestão de Beta"}, {std::string(), "Geral"}}) {
    store::Suggestion sg;
    sg.ProjectID = project;
    sg.Type = "add_memory";
    sg.Title = title;
    ASSERT_TRUE(store::CreateSuggestion(*st, sg));
  }
  // Resolved suggestions are not listed.
  store::Suggestion done;
  done.ProjectID = a;
  done.Type = "add_memory";
  done.Title = "Já aceita";
  // Accepting it takes it out of the pending state, so its title must be missing even from the
  // batch of its own project.
  auto made = store::CreateSuggestion(*st, done);
  ASSERT_TRUE(made && store::ResolveSuggestion(*st, made->ID, "accepted"));

  // Alfa's session is the older one, so the first prompt belongs to Alfa and the second to Beta.
  AddLongSession(a, 2500);
  AddLongSession(b, 2500);
  ASSERT_TRUE(engine->Sweep({}));
  auto prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  struct Case {
    // Refers to an element of prompts, which must therefore stay alive and unchanged while the
    // cases are in use.
    const std::string& prompt;
    // The listed texts include the line breaks around them and so pin down whole lines. The absent
    // ones are bare titles, so that an appearance anywhere in the prompt fails.
    std::vector<std::string> listed, absent;
  } cases[] = {
      {prompts[0],
       {"\n- " + ka->ID + " | Deploy Alfa | passo a1 passo a2\n", "\n- Sugestão de Alfa\n", "\n- Geral\n"},
       {"Deploy Beta", "Sugestão de Beta", "Já aceita"}},
      {prompts[1],
       {"\n- " + kb->ID + " | Deploy Beta | passo b1\n", "\n- Sugestão de Beta\n", "\n- Geral\n"},
       {"Deploy Alfa", "Skill antiga", "Sugestão de Alfa"}},
  };
  for (const auto& c : cases) {
    EXPECT_LE(c.prompt.size(), 8u * 1024);
    for (const auto& s : c.listed) EXPECT_NE(c.prompt.find(s), std::string::npos) << s;
    for (const auto& s : c.absent) EXPECT_EQ(c.prompt.find(s), std::string::npos) << s;
  }
  // Alfa's listing was capped: some old skills left out, none cut mid-line.
  EXPECT_LT(Count(prompts[0], "| Skill antiga "), 80u);
  // The first count takes every old skill that is listed, the second only those whose 60
  // characters of content are followed by a line end. A line cut short would make the two differ.
  EXPECT_EQ(Count(prompts[0], "| Skill antiga "), Count(prompts[0], "| " + std::string(60, 'c') + "\n"));
}

TEST_F(EngineTest, ABatchWithNothingToLearnIsScreenedOutWithoutAModelCall) {
  auto k = store::CreateSkill(*st, Project("Loja"), "Deploy", "x");
  ASSERT_TRUE(k);
  std::string id = AddSession("", {{"user", "oi"}, {"assistant", "olá"}, {"user", "tchau"}});
  // Opens a use of the skill in this session and leaves it without an outcome. Closing it is part
  // of handling the session, so it has to happen even when the model is not asked.
  ASSERT_TRUE(store::RecordSkillUsageStart(*st, k->ID, id, 1));
  FakeHealth health;
  health.proactive = 1;
  engine->SetHealthScan(&health);

  auto r = engine->Sweep({});
  ASSERT_TRUE(r) << r.error().Text();
  // A session that was screened out counts here as well as in ScreenedOut; the two figures overlap
  // and do not add up to a total.
  EXPECT_EQ(r->Sessions, 1);
  EXPECT_EQ(r->ScreenedOut, 1);
  EXPECT_EQ(r->Proactive, 1);
  EXPECT_EQ(engine->LLMCalls(), 0);
  EXPECT_TRUE(Prompts().empty());
  EXPECT_TRUE(Analyzed(id));
  EXPECT_EQ(store::GetSkillStats(*st, k->ID)->TotalUses, 1) << "the open use was not closed as abandoned";
  auto finished = Payloads(Drain(), "sweep.finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["screened_out"], 1);
  EXPECT_EQ(finished[0]["sessions"], 1);
}

// The health scan does not depend on there being sessions: it runs once, and its count reaches
// both the result and the finished event.
TEST_F(EngineTest, ASweepWithNothingPendingOnlyRunsTheHealthScan) {
  FakeHealth health;
  health.proactive = 4;
  engine->SetHealthScan(&health);
  auto r = engine->Sweep({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Sessions, 0);
  EXPECT_EQ(r->Proactive, 4);
  EXPECT_EQ(health.runs, 1);
  EXPECT_EQ(engine->LLMCalls(), 0);
  auto finished = Payloads(Drain(), "sweep.finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["created"], 0);
  EXPECT_EQ(finished[0]["sessions"], 0);
  EXPECT_EQ(finished[0]["proactive"], 4);
}

TEST_F(EngineTest, CandidatesAreCorrectedDeduplicatedStoredAndOffered) {
  const std::string p = Project("Loja");
  const int64_t start = now_;
  // The clock is set back to give the two skills different ages: 25 hours for this one and one
  // hour for the next. Only the younger may turn a learned skill with a similar name into a
  // variant.
  now_ = start - 25 * kHour;
  auto old_skill = store::CreateSkill(*st, p, "Rodar migrações", "x");
  now_ = start - 1 * kHour;
  auto recent_skill = store::CreateSkill(*st, p, "Deploy da API", "x");
  ASSERT_TRUE(old_skill && recent_skill);
  // Back to the present before the suggestion and the session are created, so that neither looks
  // old.
  now_ = start;
  store::Suggestion pending;
  pending.Type = "add_memory";
  // Matches the candidate "Configurar banco-de-dados!" although that one lacks the "o", uses
  // hyphens and ends in an exclamation mark, so duplicates are found by similar titles and not by
  // equal ones.
  pending.Title = "Configurar o banco de dados";
  ASSERT_TRUE(store::CreateSuggestion(*st, pending));
  std::string id = AddLongSession(p, 1000);
  // Differs from the default of 3, so the applier can receive 12 only if the setting was read.
  ASSERT_TRUE(st->SetSetting("auto_daily_cap", "12"));
  FakeApplier applier;
  FakeHealth health;
  health.proactive = 2;
  engine->SetAutoApplier(&applier);
  engine->SetHealthScan(&health);

  // Eight candidates: five are stored, one duplicates the pending suggestion and two are dropped,
  // namely the correction of an unknown skill and the memory without content. The prose around the
  // array must not matter.
  Answer("Segue o array:\n[" + std::string(R"(
    {"type":"skill.learned","title":"Novo deploy","name":"deploy API!","content":"1. build","evidence":"3 sessões"},
    {"type":"skill.learned","title":"Migrar","name":"rodar migrações","content":"1. migrar","evidence":"e"},
    {"type":"skill.correction","title":"Corrigir","skill_id":"nao-existe","content":"c","evidence":"e"},
    {"type":"skill.variant","title":"Variante órfã","name":"v","content":"c","skill_id":"nao-existe",
     "parent_skill_ids":["nao-existe"],"evidence":"e"},
    {"type":"add_memory","title":"Configurar banco-de-dados!","content":"c","evidence":"e"},
    {"type":"add_memory","title":"Usar pnpm","content":"o projeto usa pnpm","evidence":"e"},
    {"type":"create_project","title":"Projeto novo","description":"um app","evidence":"e"},
    {"type":"add_memory","title":"Sem conteúdo","evidence":"e"}
  ])") + "\nFim.");
  auto r = engine->Sweep({});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Sessions, 1);
  EXPECT_EQ(r->Created, 5);
  EXPECT_EQ(r->Duplicates, 1);
  EXPECT_EQ(r->Dropped, 2);
  EXPECT_EQ(r->AutoApplied, 1);
  EXPECT_EQ(r->Proactive, 2);

  auto stored = Stored();
  ASSERT_EQ(stored.size(), 6u);  // the pending one and the five new ones
  // The first candidate is stored as a variant of the recent skill with a similar name. The second
  // stays a learned skill although its name equals that of the old one. The orphan variant is kept
  // but loses its unknown skill and parents. Only the memory takes the project of the batch, and
  // the new project's content is filled from its description.
  struct Want {
    std::string title, type, project;
    std::optional<std::string> skill;
    std::string payload;
  } want[] = {
      {"Novo deploy", "skill.variant", "", recent_skill->ID,
       R"({"content":"1. build","description":"","name":"deploy API!","parent_skill_ids":[")" + recent_skill->ID +
           R"("]})"},
      {"Migrar", "skill.learned", "", std::nullopt,
       R"({"content":"1. migrar","description":"","name":"rodar migrações","parent_skill_ids":null})"},
      {"Variante órfã", "skill.variant", "", std::nullopt,
       R"({"content":"c","description":"","name":"v","parent_skill_ids":null})"},
      {"Usar pnpm", "add_memory", p, std::nullopt,
       R"({"content":"o projeto usa pnpm","description":"","name":"","parent_skill_ids":null})"},
      {"Projeto novo", "create_project", "", std::nullopt,
       R"({"content":"um app","description":"um app","name":"","parent_skill_ids":null})"},
  };
  std::vector<std::string> new_ids;
  for (size_t i = 0; i < std::size(want); ++i) {
    // Skips the suggestion that was pending before the sweep, which is the oldest and so comes
    // first.
    const auto& sg = stored[i + 1];
    const auto& w = want[i];
    new_ids.push_back(sg.ID);
    EXPECT_EQ(sg.Title, w.title);
    EXPECT_EQ(sg.Type, w.type) << w.title;
    EXPECT_EQ(sg.ProjectID, w.project) << w.title;
    EXPECT_EQ(sg.SkillID, w.skill) << w.title;
    // Compared as text, not as parsed JSON, so the order of the keys matters, and so does writing
    // missing parents as null instead of an empty list.
    EXPECT_EQ(sg.Payload, w.payload) << w.title;
    EXPECT_EQ(sg.Status, "pending") << w.title;
    EXPECT_EQ(sg.Origin, "incremental") << w.title;
    EXPECT_FALSE(sg.SessionID) << w.title;
  }
  // Offers follow the order of creation and go on after the second one fails. Neither the
  // duplicate nor the suggestion that was already pending is offered.
  ASSERT_EQ(applier.calls.size(), 5u);
  for (size_t i = 0; i < applier.calls.size(); ++i) {
    EXPECT_EQ(applier.calls[i].first, new_ids[i]);
    EXPECT_EQ(applier.calls[i].second, 12);
  }
  EXPECT_EQ(Payloads(Drain(), "suggestion.created").size(), 5u);
  EXPECT_EQ(engine->Status().Last->SuggestionIDs, new_ids);
  EXPECT_TRUE(Analyzed(id));
}

TEST_F(EngineTest, AnalyzeBatchDepthAttributesSuppressesAndUsesTheGivenCLI) {
  const std::string p = Project("Loja");
  // The session itself has no project. The project passed to the analysis must appear both in the
  // prompt and on the stored suggestion.
  std::string id = AddLongSession("", 1000);
  Answer(R"([
    {"type":"skill.learned","title":"Uma skill","name":"n","content":"c","evidence":"e"},
    {"type":"add_memory","title":"Uma memória","content":"c","evidence":"e"}])");
  // Suppressing skills drops the first candidate of the answer and counts it as dropped, which
  // leaves only the memory to be stored.
  distill::AnalyzeOpts opts{.SuppressSkills = true, .Origin = "retroativa", .Adapter = "gemini", .Model = "gpt-x"};
  // Throws away the events so far, so that the loop at the end sees only those of this analysis.
  Drain();
  auto r = engine->AnalyzeBatchDepth({}, p, {id, "sessao-inexistente"}, opts);
  ASSERT_TRUE(r) << r.error().Text();
  // The unknown ID is passed over without an error and is not counted.
  EXPECT_EQ(r->Sessions, 1);
  EXPECT_EQ(r->Created, 1);
  EXPECT_EQ(r->Dropped, 1);
  auto asked = model.Questions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].adapter_id, "gemini");
  EXPECT_EQ(asked[0].model, "gpt-x");
  EXPECT_NE(asked[0].prompt.find("=== Sessão " + id + " (project_id=" + p + ") ==="), std::string::npos);
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Title, "Uma memória");
  EXPECT_EQ(stored[0].ProjectID, p);
  EXPECT_EQ(stored[0].Origin, "retroativa");
  EXPECT_TRUE(Analyzed(id));
  EXPECT_FALSE(engine->Status().Last) << "a depth analysis is no sweep";
  for (const auto& e : Drain()) EXPECT_FALSE(e->Type.starts_with("sweep.")) << e->Type;
}

TEST_F(EngineTest, AFailedModelCallEndsTheSweepAndLeavesItsSessionsPending) {
  ASSERT_TRUE(st->SetSetting("distill_prompt_kib", "8"));
  std::vector<std::string> ids;
  // Each session is large enough to need a batch of its own within 8 KiB, which gives the three
  // batches that the status reports below.
  for (int i = 0; i < 3; ++i) ids.push_back(AddLongSession("", 2500));
  model.answer = [](size_t call, const std::string&) -> kelvra::Result<std::string> {
    // Calls are numbered from 1, so the first batch succeeds and the second fails. The numbers run
    // on into the next sweep, which therefore does not hit this failure again.
    if (call == 2) return Fail("claude-code: exit status 1");
    return std::string("[]");
  };

  auto r = engine->Sweep({});
  ASSERT_FALSE(r);
  // Conflict is the error of a sweep refused because another is running; callers must be able to
  // tell a failed model call from that.
  EXPECT_FALSE(r.error().Is(ErrorKind::Conflict));
  EXPECT_EQ(Prompts().size(), 2u) << "a batch ran after the failed one";
  EXPECT_TRUE(Analyzed(ids[0]));
  EXPECT_FALSE(Analyzed(ids[1]));
  EXPECT_FALSE(Analyzed(ids[2]));
  auto evs = Drain();
  EXPECT_EQ(Payloads(evs, "sweep.progress").size(), 1u);
  // After a failure the finished event carries only the error, without any counts.
  EXPECT_EQ(Payloads(evs, "sweep.finished"), (std::vector<Json>{Json{{"error", r.error().Text()}}}));
  auto status = engine->Status();
  EXPECT_FALSE(status.Running);
  // The failed batch does not count as done, and the third was never started.
  EXPECT_EQ(status.Done, 1);
  EXPECT_EQ(status.Total, 3);
  ASSERT_TRUE(status.Last);
  EXPECT_EQ(status.Last->Error, r.error().Text());
  // The count includes the session of the failed batch, although that session stays pending. It
  // tells how many were taken up, not how many were completed.
  EXPECT_EQ(status.Last->Counts.Sessions, 2);

  // The next sweep takes exactly the sessions left pending.
  auto again = engine->Sweep({});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->Sessions, 2);
  EXPECT_TRUE(Analyzed(ids[1]) && Analyzed(ids[2]));
  EXPECT_EQ(engine->Status().Last->Error, "");
}

TEST_F(EngineTest, ASecondSweepIsRefusedWhileOneRunsAndCancellingLeavesSessionsPending) {
  std::string id = AddLongSession("", 1000);
  // Must come before the thread starts, or the first sweep could get its answer and finish before
  // the second is tried.
  model.Hold();
  // Starts out as a success, so the check for failure below passes only if the thread really
  // stored the sweep's error.
  kelvra::Result<distill::Result> first = distill::Result{};
  // The jthread passes its own stop token to the lambda. If an assertion ends the test early, its
  // destructor requests the stop and joins, so the sweep cannot outlive the objects that it refers
  // to.
  std::jthread sweeper([&](std::stop_token stop) { first = engine->Sweep(stop); });
  model.AwaitHeldCall();  // the first sweep is asking the model
  EXPECT_TRUE(engine->Status().Running);

  auto second = engine->Sweep({});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Kind(), ErrorKind::Conflict);
  EXPECT_EQ(second.error().Text(), "varredura em andamento");

  // The model is still held at this point, so the sweep can end only because the waiting call
  // reacts to the stop, not because an answer arrived.
  sweeper.request_stop();
  // The thread writes to first, so it must be joined before the result is read.
  sweeper.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(ErrorKind::Canceled)) << first.error().Text();
  EXPECT_FALSE(Analyzed(id));
  auto status = engine->Status();
  EXPECT_FALSE(status.Running);
  ASSERT_TRUE(status.Last);
  EXPECT_EQ(status.Last->Error, first.error().Text());
  // The interrupted call counts, while the refused sweep never got as far as asking.
  EXPECT_EQ(engine->LLMCalls(), 1);

  // The flag is released: the next sweep runs.
  model.Release();
  auto third = engine->Sweep({});
  ASSERT_TRUE(third) << third.error().Text();
  EXPECT_EQ(third->Sessions, 1);
  EXPECT_TRUE(Analyzed(id));
}
