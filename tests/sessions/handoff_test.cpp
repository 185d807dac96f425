#include "handoff/handoff.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bus/events.h"
#include "handoff/service.h"
#include "sessions/launch_fixture.h"
#include "store/projects.h"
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
// A model that answers what the test says and remembers the question.
struct Recording {
  std::string prompt;
  int asked = 0;
  Result<std::string> answer = std::string("## Estado atual\nok");
  headless::Ask Ask() {
    return [this](std::stop_token, const headless::Question& q) -> Result<std::string> {
      prompt = q.prompt;
      ++asked;
      return answer;
    };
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
  handoff::Generator gen(st.get(), sum->Ask());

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

namespace {

// Handoffs through a real launcher: the continued session runs on the shell
// stand-in, which the setting headless_adapter names.
class HandoffService : public Launch {
 protected:
  void SetUp() override {
    Launch::SetUp();
    ASSERT_TRUE(st->SetSetting("headless_adapter", "shell"));
    summaries = std::make_unique<handoff::Generator>(st.get(), model.Ask());
    svc = std::make_unique<handoff::Service>(st.get(), &bus, launcher.get(), summaries.get());
  }
  std::string OldSession() {
    store::Session rec;
    rec.Adapter = "shell";
    rec.Mode = "wrapper";
    rec.Title = "Loja nova";
    rec.ProjectID = store::CreateProject(*st, "Loja", "")->ID;
    return store::CreateSession(*st, rec)->ID;
  }
  // The types of the events published since the last call.
  std::vector<std::string> Published(std::vector<bus::EventPtr>* handoffs = nullptr) {
    std::vector<std::string> types;
    while (auto ev = events->TryNext()) {
      types.push_back(ev->Type);
      if (handoffs && ev->Type == bus::events::kSessionHandoff) handoffs->push_back(ev);
    }
    return types;
  }
  Recording model;
  std::unique_ptr<handoff::Generator> summaries;
  std::unique_ptr<handoff::Service> svc;
};

TEST_F(HandoffService, ContinuesInANewSessionArchivesTheOldAndPublishes) {
  struct Case {
    const char* given;
    const char* want_summary;
    int asks;
  } cases[] = {
      {"Resumo editado pelo usuário", "Resumo editado pelo usuário", 0},
      {"  \n", "## Estado atual\nok", 1},  // blank: written first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    model.asked = 0;
    std::string old = OldSession();
    Published();
    auto out = svc->Handoff({}, old, c.given);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->summary, c.want_summary);
    EXPECT_EQ(model.asked, c.asks);
    EXPECT_EQ(out->next.Continues.value_or(""), old);
    EXPECT_EQ(out->next.Adapter, "shell");
    EXPECT_EQ(out->next.Title, "Continuação: Loja nova");
    EXPECT_NE(OutputWith(out->next.ID, "primer=").find("primer="), std::string::npos);
    auto archived = store::GetSession(*st, old);
    EXPECT_EQ(archived->Status, "archived");
    EXPECT_EQ(archived->Summary, c.want_summary);
    std::vector<bus::EventPtr> handoffs;
    auto types = Published(&handoffs);
    ASSERT_EQ(handoffs.size(), 1u);
    EXPECT_EQ(handoffs[0]->Payload, bus::events::SessionHandoff(old, out->next.ID));
    auto started = std::find(types.begin(), types.end(), std::string(bus::events::kSessionStarted));
    auto handed = std::find(types.begin(), types.end(), std::string(bus::events::kSessionHandoff));
    EXPECT_LT(started, handed) << "announced after the launch";
  }
}

TEST_F(HandoffService, AFailureLeavesTheOldSessionAsItWas) {
  std::string old = OldSession();
  EXPECT_TRUE(svc->Handoff({}, "nope", "resumo").error().Is(ErrorKind::NoRows));

  model.answer = Fail("exit status 1");
  auto unwritten = svc->Handoff({}, old, "");
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(unwritten.error().Text(), "falha ao gerar resumo: summarizer falhou: exit status 1");
  EXPECT_EQ(store::ListSessions(*st, "")->size(), 1u) << "nothing launched";

  shell->program = dir.File("no-such-program");
  auto unlaunched = svc->Handoff({}, old, "Resumo editado");
  ASSERT_FALSE(unlaunched);
  EXPECT_EQ(unlaunched.error().Text().rfind("falha ao iniciar nova sessão: ", 0), 0u) << unlaunched.error().Text();

  auto still = store::GetSession(*st, old);
  EXPECT_EQ(still->Status, "active");
  EXPECT_EQ(still->Summary, "") << "the edited summary is stored only with the archiving";
  auto types = Published();
  EXPECT_EQ(std::count(types.begin(), types.end(), std::string(bus::events::kSessionHandoff)), 0);
}

}  // namespace
