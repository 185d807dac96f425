// The chat service over a real store with a scripted model: retrieval, what
// is stored when, one answer per thread, stopping, failures, and the
// suggestions an answer makes (masked, checked, with origin "chat").
#include "chat/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "bus/bus.h"
#include "core/clock.h"
#include "knowledge/service.h"
#include "store/chat.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/skills.h"
#include "store/store.h"
#include "store/suggestions.h"
#include "support/knowledge_services.h"
#include "support/temp_dir.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

constexpr const char* kToken = "ghp_abcdefghijklmnopqrstuvwxyz123456";

class ChatServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockForTest([this] { return now_.fetch_add(1); });
    auto s = store::Store::Open(dir.File("kelvra.db"));
    ASSERT_TRUE(s) << s.error().Text();
    st = std::move(*s);
    kb = std::make_unique<KnowledgeServices>(st.get(), nullptr, &bus);
    svc = std::make_unique<chat::Service>(
        chat::ServiceDeps{.store = st.get(),
                          .bus = &bus,
                          .knowledge = kb.get(),
                          .ask = [this](std::stop_token stop, const headless::Question& q) { return Ask(stop, q); },
                          .adapters = {"claude-code", "codex"}});
  }
  void TearDown() override { SetClockForTest({}); }

  Result<std::string> Ask(std::stop_token stop, const headless::Question& q) {
    prompts.push_back(q.prompt);
    last_question = q;
    // The user's message is already stored when the model is asked.
    auto msgs = store::ListChatMessages(*st, current_thread);
    stored_before_model = msgs && !msgs->empty() && msgs->back().Role == "user";
    if (hold) {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, stop, [&] { return released; });
      if (stop.stop_requested()) return Fail("execução cancelada", ErrorKind::Canceled);
    }
    return answer;
  }

  // An observed session of `adapter` with one user and one assistant event.
  std::string AddSession(const std::string& project, const std::string& adapter, const std::string& user,
                         const std::string& reply = "feito") {
    now_ += 1000;
    store::Session rec;
    rec.ProjectID = project;
    rec.Adapter = adapter;
    rec.Mode = "observed";
    rec.Status = "observed";
    rec.Title = "sessão " + user.substr(0, 20);
    auto s = store::CreateSession(*st, rec);
    EXPECT_TRUE(s) << s.error().Text();
    EXPECT_TRUE(store::AppendTranscriptEvent(*st, s->ID, "user", "text", user, 0, 0));
    EXPECT_TRUE(store::AppendTranscriptEvent(*st, s->ID, "assistant", "text", reply, 0, 0));
    return s->ID;
  }

  std::string Thread(const chat::Scope& scope = {}) {
    auto t = svc->CreateThread(scope, "", "", "");
    EXPECT_TRUE(t) << t.error().Text();
    current_thread = t->ID;
    return t->ID;
  }

  std::vector<std::string> SourceIDs(const chat::Reply& r) {
    std::vector<std::string> ids;
    for (const auto& s : r.sources) ids.push_back(s.session_id);
    return ids;
  }

  TempDir dir;
  std::atomic<int64_t> now_{1'700'000'000'000};
  std::unique_ptr<store::Store> st;
  bus::Bus bus;
  std::unique_ptr<KnowledgeServices> kb;
  std::unique_ptr<chat::Service> svc;

  std::string answer = "ok";
  std::vector<std::string> prompts;
  headless::Question last_question;
  std::string current_thread;
  bool stored_before_model = false;
  bool hold = false;
  std::mutex mu;
  std::condition_variable_any cv;
  bool entered = false, released = false;
};

TEST_F(ChatServiceTest, RetrievalRanksByWordsAndRecencyWithinScope) {
  auto p = store::CreateProject(*st, "Loja", "");
  ASSERT_TRUE(p);
  // Oldest first; the last added is the newest (position 0).
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(AddSession(p->ID, "claude-code", "tarefa comum " + std::to_string(i)));
  const std::string pg = AddSession(p->ID, "codex", "configurar postgres na porta 5432");  // position 1 of the project
  const std::string other = AddSession("", "claude-code", "postgres de outro projeto");
  const std::string own =
      AddSession(p->ID, "claude-code", "Você é o assistente do Chat de Destilação do kelvra. postgres postgres");
  (void)other;

  auto t = Thread(chat::Scope{.project_id = p->ID});
  auto r = svc->Send({}, t, "Como ficou o postgres?", "", "");
  ASSERT_TRUE(r) << r.error().Text();
  auto got = SourceIDs(*r);
  // The matching session first; then only sessions with the recency bonus
  // (the five newest of the project, counting our own prompt's session).
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], pg);
  EXPECT_EQ(std::find(got.begin(), got.end(), own), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), other), got.end());
  EXPECT_EQ(got.size(), 4u);  // pg, and positions 2..4 (ids[7], ids[6], ids[5])
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), (std::vector<std::string>{ids[7], ids[6], ids[5]}));

  // A CLI written in another case, and no words: the newest of that CLI.
  auto t2 = Thread(chat::Scope{.clis = {"Codex"}});
  auto r2 = svc->Send({}, t2, "e aí?", "", "");
  ASSERT_TRUE(r2);
  EXPECT_EQ(SourceIDs(*r2), std::vector<std::string>{pg});
}

TEST_F(ChatServiceTest, NoWordsTakesTheTwelveNewest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(AddSession("", "claude-code", "coisa " + std::to_string(i)));
  auto r = svc->Send({}, Thread(), "e aí?", "", "");
  ASSERT_TRUE(r);
  std::vector<std::string> want(ids.rbegin(), ids.rbegin() + 12);
  EXPECT_EQ(SourceIDs(*r), want);
}

TEST_F(ChatServiceTest, MessagesStoredAnswerMaskedSuggestionsCreated) {
  auto p = store::CreateProject(*st, "Loja", "");
  auto k1 = store::CreateSkill(*st, p->ID, "build", "roda o build");
  auto k2 = store::CreateSkill(*st, p->ID, "deploy", "publica");
  ASSERT_TRUE(k1 && k2);
  AddSession(p->ID, "claude-code", std::string("usei o token ") + kToken + " no deploy");
  // A secret-like value inside the JSON strings and in the prose.
  answer =
      std::string("Você usou ") + kToken + " no deploy.\n[" + R"({"type":"add_memory","content":"o token é )" + kToken +
      R"(","title":"Token do deploy","evidence":"sessão"},)" +
      R"({"type":"skill.variant","skill_id":"nao-existe","name":"v","content":"c","title":"Variante","evidence":"e"},)" +
      R"({"type":"skill.correction","skill_id":"nao-existe","content":"c","title":"Correção","evidence":"e"},)" +
      R"({"type":"pipeline","name":"entrega","steps":[{"skill_id":")" + k1->ID +
      R"("},{"skill_id":"sumiu"},{"skill_id":")" + k2->ID + R"(","credentials":"chave AWS"}],"evidence":"e"},)" +
      R"({"type":"pipeline","name":"curto","steps":[{"skill_id":")" + k1->ID +
      R"("},{"skill_id":"sumiu"}],"evidence":"e"}])";

  auto events = bus.Subscribe();
  const std::string t = Thread(chat::Scope{.project_id = p->ID});
  auto r = svc->Send({}, t, "Qual token usei no deploy?", "codex", "gpt-5");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(stored_before_model);
  EXPECT_EQ(last_question.adapter_id, "codex");
  EXPECT_EQ(last_question.model, "gpt-5");
  // The transcript went out masked.
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].find(kToken), std::string::npos);
  EXPECT_NE(prompts[0].find("USER: Qual token usei no deploy?"), std::string::npos);

  EXPECT_EQ(r->assistant.Content, "Você usou ghp_**** no deploy.");
  ASSERT_EQ(r->created.size(), 3u);  // memory, variant without its skill, the pipeline of two steps
  std::vector<store::Suggestion> made;
  for (const auto& id : r->created) made.push_back(*store::GetSuggestion(*st, id));
  EXPECT_EQ(made[0].Type, "add_memory");
  EXPECT_EQ(made[0].ProjectID, p->ID);
  EXPECT_EQ(made[0].Origin, "chat");
  EXPECT_EQ(made[0].Payload.find(kToken), std::string::npos);
  EXPECT_NE(made[0].Payload.find("ghp_****"), std::string::npos);
  EXPECT_EQ(made[1].Type, "skill.variant");
  EXPECT_FALSE(made[1].SkillID);
  EXPECT_EQ(made[2].Type, "pipeline");
  EXPECT_EQ(made[2].Title, "entrega");
  auto steps = Json::parse(made[2].Payload)["steps"];
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1]["skill_id"], k2->ID);
  EXPECT_EQ(steps[1]["credentials"], "chave AWS");

  auto msgs = store::ListChatMessages(*st, t);
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), 2u);
  EXPECT_EQ((*msgs)[0].Content, "Qual token usei no deploy?");
  EXPECT_EQ((*msgs)[1].Status, "ok");
  EXPECT_EQ(Json::parse((*msgs)[1].Suggestions).size(), 3u);
  EXPECT_EQ(Json::parse((*msgs)[1].Sources)[0]["project_id"], p->ID);
  EXPECT_EQ(store::GetChatThread(*st, t)->Title, "Qual token usei no deploy?");

  std::vector<std::string> types;
  while (auto e = events.TryNext()) types.push_back(e->Type);
  EXPECT_EQ(std::count(types.begin(), types.end(), "chat.message"), 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), "chat.started"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "suggestion.created"), 3);
}

TEST_F(ChatServiceTest, OneAnswerPerThreadAndStopping) {
  hold = true;
  const std::string t = Thread();
  auto first = std::async(std::launch::async, [&] { return svc->Send({}, t, "primeira", "", ""); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }
  EXPECT_TRUE(svc->RunningSince(t));
  auto second = svc->Send({}, t, "segunda", "", "");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrorKind::Conflict));
  EXPECT_EQ(second.error().Text(), "mensagem em andamento neste chat");

  EXPECT_FALSE(svc->Stop("outro"));
  EXPECT_TRUE(svc->Stop(t));
  auto r = first.get();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->assistant.Status, "stopped");
  EXPECT_FALSE(svc->RunningSince(t));
  auto msgs = store::ListChatMessages(*st, t);
  ASSERT_EQ(msgs->size(), 2u);  // the refused message was never stored
  EXPECT_EQ((*msgs)[0].Content, "primeira");
  EXPECT_EQ((*msgs)[1].Status, "stopped");

  // A client that leaves stops the answer the same way.
  std::stop_source client;
  auto third = std::async(std::launch::async, [&] { return svc->Send(client.get_token(), t, "terceira", "", ""); });
  while (!svc->RunningSince(t)) std::this_thread::sleep_for(5ms);
  client.request_stop();
  ASSERT_TRUE(third.get());
  EXPECT_EQ(store::ListChatMessages(*st, t)->back().Status, "stopped");
}

TEST_F(ChatServiceTest, FailuresAndBadInput) {
  const std::string t = Thread();
  struct Case {
    std::string thread, text, provider;
    ErrorKind kind;
  };
  const Case cases[] = {
      {t, "   ", "", ErrorKind::Invalid},
      {"nenhum", "oi", "", ErrorKind::NoRows},
      {t, "oi", "vim", ErrorKind::Invalid},
      {t, std::string(200 * 1024, 'a'), "", ErrorKind::Invalid},
  };
  for (const auto& c : cases) {
    auto r = svc->Send({}, c.thread, c.text, c.provider, "");
    ASSERT_FALSE(r) << c.text.size();
    EXPECT_TRUE(r.error().Is(c.kind)) << r.error().Text();
  }
  EXPECT_TRUE(store::ListChatMessages(*st, t)->empty());
  EXPECT_FALSE(svc->CreateThread(chat::Scope{.project_id = "nenhum"}, "", "", ""));
  EXPECT_FALSE(svc->CreateThread(chat::Scope{.clis = {"vim"}}, "", "", ""));

  // A model failure: the question stays, the failure is kept (masked) and reported.
  svc = std::make_unique<chat::Service>(
      chat::ServiceDeps{.store = st.get(),
                        .bus = &bus,
                        .knowledge = kb.get(),
                        .ask = [](std::stop_token, const headless::Question&) -> Result<std::string> {
                          return Fail(std::string("limite de uso da chave ") + kToken);
                        }});
  auto r = svc->Send({}, t, "oi", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().find(kToken), std::string::npos);
  auto msgs = store::ListChatMessages(*st, t);
  ASSERT_EQ(msgs->size(), 2u);
  EXPECT_EQ((*msgs)[1].Status, "failed");
  EXPECT_EQ((*msgs)[1].Content, "limite de uso da chave ghp_****");
}

}  // namespace
