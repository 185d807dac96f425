#include <gtest/gtest.h>

#include "handoff/handoff.h"
#include "store/sessions.h"
#include "store/store.h"
#include "support/temp_dir.h"

using namespace kelvra;

TEST(Handoff, ExtractResultText) {
  const std::pair<const char*, const char*> cases[] = {
      {"  texto simples \n", "texto simples"},
      {R"([{"type":"system"},{"type":"result","result":"  resumo  "},{"type":"assistant"}])", "resumo"},
      {R"([{"type":"result","result":"a"},{"type":"result","result":""}])", "a"},
      {R"([{"type":"assistant"}])", R"([{"type":"assistant"}])"},
      {R"({"type":"result","result":" r "})", "r"},
      {R"({"result":""})", R"({"result":""})"},
      {"[não é json", "[não é json"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(handoff::ExtractResultText(in), want) << in;
}

namespace {
struct Recording : handoff::Summarizer {
  std::string prompt;
  Result<std::string> answer = std::string("## Estado atual\nok");
  Result<std::string> Summarize(std::stop_token, const std::string& p) override {
    prompt = p;
    return answer;
  }
};
}  // namespace

TEST(Handoff, GenerateSummaryPromptAndStorage) {
  TempDir dir;
  auto st = std::move(*store::Store::Open(dir.File("kelvra.db")));
  store::Session rec;
  rec.Adapter = "claude-code";
  rec.Mode = "wrapper";
  std::string id = store::CreateSession(*st, rec)->ID;
  auto sum = std::make_shared<Recording>();
  handoff::Generator gen(st.get(), sum);

  auto empty = gen.GenerateSummary({}, id);
  ASSERT_TRUE(empty);
  EXPECT_NE(sum->prompt.find("--- TRANSCRIPT ---\n(sessão sem eventos de transcript)"), std::string::npos);
  for (const char* section : {"## Estado atual", "## O que foi feito", "## Decisões", "## Próxima ação",
                              "## Não repetir", "## Arquivos relevantes"})
    EXPECT_NE(sum->prompt.find(section), std::string::npos) << section;

  ASSERT_TRUE(store::AppendTranscriptEvent(*st, id, "user", "text", "linha 1\nlinha 2", 0, 0));
  ASSERT_TRUE(store::AppendTranscriptEvent(*st, id, "assistant", "text", "feito", 0, 0));
  ASSERT_TRUE(gen.GenerateSummary({}, id));
  EXPECT_NE(sum->prompt.find("--- TRANSCRIPT ---\n[user/text] linha 1\nlinha 2\n[assistant/text] feito\n"),
            std::string::npos);
  EXPECT_EQ(store::GetSession(*st, id)->Summary, "## Estado atual\nok");

  sum->answer = Fail("exit status 1");
  auto failed = gen.GenerateSummary({}, id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "summarizer falhou: exit status 1");
}
