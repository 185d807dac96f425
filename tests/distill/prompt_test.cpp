// The pieces a distillation prompt is made of, and the small rules around it:
// transcript cuts that never split a character, the capped listing of skills
// and suggestions, the batch split, screening, the daily cap and the JSON the
// browser reads.
#include "distill/prompt.h"

#include <gtest/gtest.h>

#include "distill/batches.h"
#include "distill/daily_cap.h"
#include "distill/result.h"
#include "distill/screen.h"
#include "support/utf8.h"

using namespace kelvra;
using namespace kelvra::distill;

namespace {

store::TranscriptEvent Ev(std::string role, std::string content, std::string kind = "text") {
  store::TranscriptEvent e;
  e.Role = std::move(role);
  e.Kind = std::move(kind);
  e.Content = std::move(content);
  return e;
}

store::TranscriptEvent Failed(std::string role, std::string content) {
  store::TranscriptEvent e = Ev(std::move(role), std::move(content), "tool_result");
  e.IsError = true;
  return e;
}

store::TranscriptEvent Tool(std::string kind, std::string name, std::string content, bool failed = false) {
  store::TranscriptEvent e = Ev(kind == "tool_call" ? "assistant" : "tool", std::move(content), std::move(kind));
  e.Tool = std::move(name);
  e.IsError = failed;
  return e;
}

}  // namespace

TEST(Transcript, RenderedOneLinePerEventWithTheRoleInUpperCase) {
  EXPECT_EQ(RenderTranscript({Ev("user", "oi"), Ev("assistant", "olá\nmundo"), Ev("tool", "")}),
            "USER: oi\nASSISTANT: olá\nmundo\nTOOL: \n");
  EXPECT_EQ(RenderTranscript({}), "");
}

// Calls go in with their input on one line; of results only failures, by
// their head; reasoning stays out.
TEST(Transcript, ToolCallsAreRenderedCompactly) {
  std::string long_output(2000, 'e');
  EXPECT_EQ(RenderTranscript({Ev("user", "instale"), Ev("assistant", "pensando", "thinking"),
                              Tool("tool_call", "Bash", "{\"command\":\"npm install\"}"),
                              Tool("tool_result", "Bash", "npm ERR! code ERESOLVE\nmore", true),
                              Tool("tool_call", "Bash", "{\"command\":\"pnpm install\"}"),
                              Tool("tool_result", "Bash", "done"), Ev("assistant", "feito")}),
            "USER: instale\n"
            "FERRAMENTA Bash: {\"command\":\"npm install\"}\n"
            "FALHA Bash: npm ERR! code ERESOLVE more\n"
            "FERRAMENTA Bash: {\"command\":\"pnpm install\"}\n"
            "ASSISTANT: feito\n");
  std::string failed = RenderTranscript({Tool("tool_result", "Bash", long_output, true)});
  EXPECT_LT(failed.size(), 500u);
  EXPECT_NE(failed.find("…"), std::string::npos);
}

TEST(Transcript, TheUsualCutKeepsBothEndsAndNeverSplitsACharacter) {
  std::string head_a(6000, 'h');
  // "ã" is two bytes; placed so that byte 6000 falls inside one.
  std::string split_head = std::string(5999, 'h') + "ãããã" + std::string(8000, 'm') + "ãã" + std::string(5999, 't');
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"short stays whole", "USER: oi\n", "USER: oi\n"},
      {"exactly the limit stays whole", std::string(12000, 'x'), std::string(12000, 'x')},
      {"one byte over is cut", head_a + "X" + std::string(6000, 't'),
       head_a + std::string(kCutMarker) + std::string(6000, 't')},
      {"cuts move to character boundaries", split_head,
       std::string(5999, 'h') + std::string(kCutMarker) + std::string(5999, 't')},
  };
  for (const auto& c : cases) {
    std::string got = CutTranscript(c.in);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_TRUE(ValidUtf8(got)) << c.name;
  }
}

TEST(Transcript, FittingARoomCutsHarderButStaysWithinIt) {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "USER: ação número " + std::to_string(i) + "\n";
  struct Case {
    size_t max;
    bool whole;
    bool marker;
  } cases[] = {{text.size(), true, false}, {text.size() + 5, true, false},       {5000, false, true},
               {1001, false, true},        {kCutMarker.size() + 2, false, true}, {10, false, false},
               {0, false, false}};
  for (const auto& c : cases) {
    std::string got = FitTranscript(text, c.max);
    EXPECT_LE(got.size(), c.max) << c.max;
    EXPECT_TRUE(ValidUtf8(got)) << c.max;
    EXPECT_EQ(got == text, c.whole) << c.max;
    EXPECT_EQ(got.find(kCutMarker) != std::string::npos, c.marker) << c.max;
    EXPECT_EQ(text.rfind(got.substr(0, got.find(kCutMarker)), 0), 0u) << c.max << ": the head is not the start";
    if (c.marker) {
      std::string tail = got.substr(got.find(kCutMarker) + kCutMarker.size());
      EXPECT_TRUE(text.ends_with(tail)) << c.max << ": the tail is not the end";
      EXPECT_GE(tail.size() + 4, (c.max - kCutMarker.size()) / 2) << c.max << ": the tail lost more than a character";
    }
  }
}

TEST(Prompt, TheFixedTextsFrameTheListingAndTranscripts) {
  Listing listing{.skills = "- k1 | Deploy | a b\n", .suggestions = "- Usar pnpm\n"};
  std::string transcripts = SessionHeader("s1", "p1") + "USER: oi\n";
  std::string p = BuildPrompt(listing, transcripts);
  EXPECT_EQ(p.size(), FixedPromptBytes() + listing.Size() + transcripts.size());
  EXPECT_EQ(BuildPrompt({}, "").size(), FixedPromptBytes());
  EXPECT_TRUE(
      p.starts_with("Você é um destilador de conhecimento. Analise os transcripts de sessões abaixo e extraia "
                    "conhecimento reutilizável: skills novas, correções/variantes de skills existentes e itens "
                    "de MEMÓRIA do projeto.\n\nSKILL vs MEMÓRIA — classifique cada aprendizado:\n"));
  // The sections in order, the listing and transcripts where they belong.
  std::vector<std::string> in_order = {"\n\nFREQUÊNCIA (priorize o recorrente):\n",
                                       "\n\nWORKFLOWS E TAREFAS PARAMETRIZADAS (não fragmente):\n",
                                       "\n\nSkills existentes (id | nome | primeiras linhas):\n- k1 | Deploy | a b\n"
                                       "\nSugestões pendentes (NÃO duplique):\n- Usar pnpm\n"
                                       "\nTranscripts:\n\n=== Sessão s1 (project_id=p1) ===\nUSER: oi\n\n"
                                       "Responda APENAS com um array JSON. Schema de cada item:\n"};
  size_t at = 0;
  for (const auto& part : in_order) {
    size_t found = p.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found + part.size();
  }
  EXPECT_TRUE(p.ends_with(
      "Responda APENAS com um array JSON. Schema de cada item:\n"
      R"x({"type":"skill.learned|skill.correction|skill.variant|add_memory","title":"...","name":"(skills)",)x"
      R"x("content":"markdown","description":"(add_memory)","skill_id":"(só correction)","parent_skill_ids":["..."],)x"
      R"x("evidence":"trecho do transcript + contagem de ocorrências","project_id":"..."})x"
      "\nPara add_memory: preencha content (ou description) com a convenção/decisão/fato a lembrar; name não é "
      "necessário.\nSem texto fora do array. Array vazio [] se nada relevante.\n"));
}

TEST(Prompt, TheListingKeepsWholeLinesWithinItsCap) {
  auto skill = [](std::string id, std::string name, std::string content) {
    store::Skill k;
    k.ID = std::move(id);
    k.Name = std::move(name);
    k.Content = std::move(content);
    return k;
  };
  auto sug = [](std::string title) {
    store::Suggestion s;
    s.Title = std::move(title);
    return s;
  };
  std::vector<store::Skill> skills = {skill("k1", "Deploy", "linha 1\nlinha 2\nlinha 3\nlinha 4"),
                                      skill("k2", "Testes", "só uma linha")};
  std::vector<store::Suggestion> pending = {sug("Usar pnpm"), sug("Evitar sudo")};
  const std::string k1 = "- k1 | Deploy | linha 1 linha 2\n";      // 32 bytes
  const std::string k2 = "- k2 | Testes | só uma linha\n";         // 30 bytes
  const std::string s1 = "- Usar pnpm\n", s2 = "- Evitar sudo\n";  // 12 and 14 bytes
  struct Case {
    const char* name;
    bool with_skills;
    size_t cap;
    std::string skills;
    std::string suggestions;
  } cases[] = {
      {"everything fits", true, 10000, k1 + k2, s1 + s2},
      {"exactly fits", true, 88, k1 + k2, s1 + s2},
      {"suggestions need less than half: skills get the rest", true, 87, k1, s1 + s2},
      {"skills lose whole lines from the end", true, 60, k1, s1 + s2},
      {"both over half: half each", true, 40, "", s1},
      {"too small for any line", true, 5, "", ""},
      {"no skills: suggestions take the whole cap", false, 26, "", s1 + s2},
      {"no skills, one line short", false, 25, "", s1},
  };
  for (const auto& c : cases) {
    Listing got = BuildListing(c.with_skills ? skills : std::vector<store::Skill>{}, pending, c.cap);
    EXPECT_EQ(got.skills, c.skills) << c.name;
    EXPECT_EQ(got.suggestions, c.suggestions) << c.name;
    EXPECT_LE(got.Size(), c.cap) << c.name;
  }
}

TEST(Batches, ConsecutiveGroupsWithinTheRoom) {
  using Groups = std::vector<std::vector<size_t>>;
  struct Case {
    std::vector<size_t> blocks;
    size_t room;
    Groups want;
  } cases[] = {
      {{}, 100, {}},
      {{40, 60}, 100, {{0, 1}}},
      {{40, 61}, 100, {{0}, {1}}},
      {{30, 30, 30, 30, 30}, 100, {{0, 1, 2}, {3, 4}}},
      {{150, 10, 10}, 100, {{0}, {1, 2}}},  // one over the room still runs alone
      {{10, 150, 10}, 100, {{0}, {1}, {2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitBatches(c.blocks, c.room), c.want) << c.room;
  EXPECT_EQ(ListingShare(8192), 2048u);
  EXPECT_EQ(TranscriptRoom(8192), 8192 - 2048 - FixedPromptBytes());
  EXPECT_EQ(TranscriptRoom(FixedPromptBytes()), 0u);
}

TEST(Screening, ThresholdsOfErrorsAndSubstance) {
  auto many = [](int n, size_t bytes) {
    std::vector<store::TranscriptEvent> evs;
    for (int i = 0; i < n; ++i) evs.push_back(Ev(i % 2 ? "assistant" : "user", std::string(bytes, 'x')));
    return evs;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<store::TranscriptEvent>> sessions;
    ScreenSignal want;
  } cases[] = {
      {"empty batch", {}, {false, false, false}},
      {"a session without events", {{}}, {true, false, false}},
      {"three short events", {many(3, 20)}, {true, false, false}},
      {"eight events", {many(8, 10)}, {true, false, false}},
      {"nine events", {many(9, 10)}, {true, false, true}},
      {"nine events over two sessions", {many(5, 10), many(4, 10)}, {true, false, true}},
      {"400 bytes", {many(4, 100)}, {true, false, false}},
      {"401 bytes", {many(4, 100), {Ev("user", "x")}}, {true, false, true}},
      {"traceback in any case", {{Ev("assistant", "veja o TraceBack abaixo")}}, {true, true, false}},
      {"falhou", {{Ev("assistant", "o build FALHOU")}}, {true, true, false}},
      {"exception", {{Ev("user", "NullPointerException")}}, {true, true, false}},
      {"a tool's result that worked", {{Ev("tool", "ok", "tool_result")}}, {true, false, false}},
      {"a tool's result that failed", {{Failed("tool", "exit 1")}}, {true, true, false}},
      {"an event of kind error", {{Ev("assistant", "ok", "error")}}, {true, true, false}},
  };
  for (auto& c : cases) {
    ScreenTally t;
    for (const auto& s : c.sessions) t.Add(s);
    ScreenSignal got = t.Signal();
    EXPECT_EQ(got.HasTranscript, c.want.HasTranscript) << c.name;
    EXPECT_EQ(got.HasErrors, c.want.HasErrors) << c.name;
    EXPECT_EQ(got.Substantial, c.want.Substantial) << c.name;
  }
  // Tallies kept per session add up to the tally of the batch.
  ScreenTally a, b, both;
  a.Add(many(5, 50));
  b.Add(many(4, 60));
  both.Add(many(5, 50));
  both.Add(many(4, 60));
  a += b;
  EXPECT_EQ(a.events, both.events);
  EXPECT_EQ(a.content_bytes, both.content_bytes);
  EXPECT_EQ(a.sessions, 2);
  EXPECT_TRUE(WorthDistilling({true, true, false}));
  EXPECT_TRUE(WorthDistilling({true, false, true}));
  EXPECT_FALSE(WorthDistilling({true, false, false}));
  EXPECT_FALSE(WorthDistilling({false, true, true}));
}

TEST(DailyCap, OnlyDigitsCount) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {{"", 3},
               {"0", 0},
               {"7", 7},
               {"12", 12},
               {"007", 7},
               {"+5", 3},
               {"-1", 3},
               {" 5", 3},
               {"5 ", 3},
               {"5a", 3},
               {"abc", 3},
               {"1.5", 3},
               {"99999999999999999999", 3}};
  for (const auto& c : cases) EXPECT_EQ(ParseDailyCap(c.text), c.want) << '"' << c.text << '"';
}

TEST(ResultJson, KeysAndShape) {
  distill::Result r{
      .Sessions = 1, .Created = 2, .Duplicates = 3, .Dropped = 4, .ScreenedOut = 5, .Proactive = 6, .AutoApplied = 7};
  EXPECT_EQ(ToJson(r).dump(), R"({"sessions":1,"created":2,"duplicates":3,"dropped":4,"screened_out":5,)"
                              R"("proactive":6,"auto_applied":7})");
  distill::Result sum = r;
  sum += r;
  EXPECT_EQ(ToJson(sum).dump(), R"({"sessions":2,"created":4,"duplicates":6,"dropped":8,"screened_out":10,)"
                                R"("proactive":12,"auto_applied":14})");

  SweepStatus idle;
  EXPECT_EQ(ToJson(idle).dump(), R"({"running":false,"done":0,"total":0,"started_at":null,"last":null})");
  SweepStatus after{.Running = true, .Done = 1, .Total = 3, .StartedAt = 1000};
  after.Last = FinishedSweep{.FinishedAt = 900, .Counts = r, .Error = "falhou", .SuggestionIDs = {"a", "b"}};
  EXPECT_EQ(ToJson(after).dump(),
            R"({"running":true,"done":1,"total":3,"started_at":1000,"last":{"finished_at":900,"result":)"
            R"({"sessions":1,"created":2,"duplicates":3,"dropped":4,"screened_out":5,"proactive":6,"auto_applied":7},)"
            R"("error":"falhou","suggestion_ids":["a","b"]}})");
}
