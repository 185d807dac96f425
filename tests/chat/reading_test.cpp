// The chat's pure parts: scope, words, the prompt within its budget, and the
// reading of an answer (prose, repaired array, pipelines, masking).
#include <gtest/gtest.h>

#include "chat/answer.h"
#include "chat/prompt.h"
#include "chat/scope.h"
#include "core/json.h"

using namespace kelvra;
using namespace kelvra::chat;

namespace {

constexpr const char* kToken = "ghp_abcdefghijklmnopqrstuvwxyz123456";

store::ChatMessage Msg(const std::string& role, const std::string& content, std::string status = "ok") {
  store::ChatMessage m;
  m.Role = role;
  m.Content = content;
  m.Status = std::move(status);
  return m;
}

Retrieved Source(const std::string& id, size_t bytes) {
  Retrieved r;
  r.ref.session_id = id;
  r.ref.adapter = "codex";
  r.transcript = std::string(bytes, 'x');
  return r;
}

}  // namespace

TEST(ChatScope, StoredTextIsReadLenientlyRequestsStrictly) {
  EXPECT_EQ(ParseScope("").project_id, "");
  EXPECT_EQ(ParseScope("não é json").clis.size(), 0u);
  Scope s = ParseScope(R"({"project_id":"p1","window_days":"trinta","clis":["Codex"]})");
  EXPECT_EQ(s.project_id, "p1");
  EXPECT_EQ(s.window_days, 0);  // of the wrong type: only that member is lost
  EXPECT_TRUE(MatchesCLI(s, "codex"));
  EXPECT_FALSE(MatchesCLI(s, "gemini"));
  EXPECT_TRUE(MatchesCLI(Scope{}, "gemini"));

  EXPECT_FALSE(ScopeFromJson(Json::parse(R"({"clis":"codex"})")));
  EXPECT_FALSE(ScopeFromJson(Json::parse(R"({"window_days":-1})")));
  EXPECT_FALSE(ScopeFromJson(Json::parse(R"([1])")));
  auto ok = ScopeFromJson(Json::parse(R"({"project_id":"p","window_days":30,"clis":["codex"]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(EncodeCompact(ToJson(*ok)), R"({"project_id":"p","cluster":"","window_days":30,"clis":["codex"]})");
}

TEST(ChatWords, TokenizeAndScore) {
  EXPECT_EQ(Tokenize("Como configurei o Postgres? Erro-de-conexão na porta 5432"),
            (std::set<std::string>{"como", "configurei", "postgres", "erro", "conex", "porta", "5432"}));
  EXPECT_TRUE(Tokenize("é o da").empty());
  EXPECT_EQ(RelevanceScore("qualquer coisa", {}), 1);
  EXPECT_EQ(RelevanceScore("user: postgres na porta 5432", {"postgres", "5432", "redis"}), 6);
}

TEST(ChatPrompt, EverythingKeepsToTheBudget) {
  // A long conversation and many long transcripts, under budgets from tight to loose.
  std::vector<store::ChatMessage> history;
  for (int i = 0; i < 200; ++i)
    history.push_back(Msg(i % 2 ? "assistant" : "user", "mensagem " + std::to_string(i) + std::string(500, 'm')));
  std::vector<Retrieved> found;
  for (int i = 0; i < 12; ++i) found.push_back(Source("s" + std::to_string(i), 12000));
  for (size_t budget : {8u * 1024, 32u * 1024, 96u * 1024, 1024u * 1024}) {
    auto p = BuildPrompt(history, found, "qual foi a última decisão?", budget);
    ASSERT_TRUE(p) << budget;
    EXPECT_LE(p->text.size(), budget) << budget;
    EXPECT_TRUE(p->text.starts_with("Você é o assistente do Chat de Destilação do kelvra.")) << budget;
    EXPECT_TRUE(p->text.ends_with("\n=== FIM ===\nResponda agora.")) << budget;
    // The newest messages are the ones kept, in their order.
    ASSERT_GT(p->history_kept, 0u) << budget;
    EXPECT_NE(p->text.find("mensagem 199"), std::string::npos) << budget;
    if (p->history_kept < history.size()) EXPECT_EQ(p->text.find("mensagem 0m"), std::string::npos);
    // Sources reported are those whose transcript went in, best first.
    ASSERT_FALSE(p->used.empty()) << budget;
    for (size_t i = 0; i < p->used.size(); ++i) {
      EXPECT_EQ(p->used[i].session_id, "s" + std::to_string(i));
      EXPECT_NE(p->text.find("--- sessão s" + std::to_string(i) + " (cli=codex"), std::string::npos);
    }
    EXPECT_EQ(p->text.find("--- sessão s" + std::to_string(p->used.size())), std::string::npos);
  }
}

TEST(ChatPrompt, StoppedAnswersAreLeftOutAndOversizeMessagesRefused) {
  std::vector<store::ChatMessage> history = {Msg("user", "primeira"), Msg("assistant", "parcial", "stopped"),
                                             Msg("assistant", "modelo caiu", "failed"), Msg("assistant", "resposta")};
  auto p = BuildPrompt(history, {}, "e agora?", 96 * 1024);
  ASSERT_TRUE(p);
  EXPECT_NE(p->text.find("USER: primeira\nASSISTANT: resposta\nUSER: e agora?"), std::string::npos);
  EXPECT_EQ(p->text.find("parcial"), std::string::npos);
  EXPECT_NE(p->text.find("(nenhuma sessão relevante encontrada no escopo)\n"), std::string::npos);

  auto big = BuildPrompt({}, {}, std::string(9000, 'a'), 8 * 1024);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(ErrorKind::Invalid));
  EXPECT_EQ(big.error().Text(), "mensagem longa demais: o prompt do chat tem limite de 8 KiB");
}

TEST(ChatAnswer, ProseAndRepairedArray) {
  struct Case {
    const char* answer;
    const char* prose;
  };
  const Case cases[] = {
      {"Só texto.", "Só texto."},
      {"Veja:\n```json\n[{\"type\":\"add_memory\"}]\n```", "Veja:"},
      {"  Achei isto [{\"a\":1}]  ", "Achei isto"},
      // A "[" in the prose before the array: the span does not decode.
      {"Use a opção [x] assim [{\"a\":1}]", "Use a opção [x] assim [{\"a\":1}]"},
      {"Lista incompleta [{\"a\":", "Lista incompleta [{\"a\":"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAnswer(c.answer).text, c.prose) << c.answer;

  // Raw control characters inside strings are escaped; outside they stay.
  EXPECT_EQ(SanitizeCandidateJSON("a\n[{\"c\":\"x\ty\nz\\\"q\"}]\nb"), "a\n[{\"c\":\"x\\ty\\nz\\\"q\"}]\nb");
}

TEST(ChatAnswer, PipelinesAndMasking) {
  const std::string answer = std::string("Texto ") + R"([
    {"type":"pipeline","name":"deploy","title":"Deploy","steps":[{"skill_id":"k1","note":"n","inputs":"i","credentials":"token )" +
                             kToken + R"("},{"skill_id":"k2"}],"evidence":"e","project_id":"p"},
    {"type":"skill.learned","name":"x","content":"c","title":"t","evidence":"e"},
    {"type":"pipeline","name":"sem etapas"}])";
  auto ps = ParseAnswer(answer).pipelines;
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].name, "deploy");
  ASSERT_EQ(ps[0].steps.size(), 2u);
  EXPECT_EQ(ps[0].steps[1].skill_id, "k2");
  MaskSecretsIn(ps[0]);
  EXPECT_EQ(ps[0].steps[0].credentials.find(kToken), std::string::npos);
  EXPECT_NE(ps[0].steps[0].credentials.find("token ghp_"), std::string::npos);
  EXPECT_TRUE(ParseAnswer("sem array").pipelines.empty());
  // The other candidates go to the distillation parser without the pipelines.
  auto rest = Json::parse(ParseAnswer(answer).candidates);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]["type"], "skill.learned");
  EXPECT_EQ(ParseAnswer("sem array").candidates, "[]");
}
