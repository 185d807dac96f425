// The chat endpoints in process: threads created (scope as an object or as
// its JSON text) and read back, a message answered with its sources and
// suggestions, the errors of bad input, unknown threads, and every route
// 503 while the service is absent.
#include <memory>
#include <string>

#include "api_fixture.h"
#include "chat/service.h"

namespace {

using kelvra::Json;
namespace chat = kelvra::chat;

// Runs the chat endpoints with a stub in place of the model: it returns whatever answer holds and
// records the prompt it was given. SetUp builds the base fixture first, then a chat service on the
// same store, bus and knowledge, and replaces the server with one that knows this service. A test
// sets answer before it posts a message, then reads the effects back through the API.
class ChatApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    service = std::make_unique<chat::Service>(chat::ServiceDeps{
        .store = st.get(),
        .bus = &bus,
        .knowledge = knowledge.get(),
        .ask = [this](std::stop_token, const kelvra::headless::Question& q) -> kelvra::Result<std::string> {
          // The lambda reads the members when it is called, so a test can change answer between
          // messages.
          last_prompt = q.prompt;
          return answer;
        },
        .adapters = {"claude-code", "codex"}});
    // Starting from the dependencies set by the base fixture keeps everything but chat the same.
    kelvra::httpapi::Deps d = server->deps();
    d.chat = service.get();
    server = std::make_unique<kelvra::httpapi::Server>(d, false);
  }

  std::unique_ptr<chat::Service> service;
  std::string answer = "Resposta.";
  std::string last_prompt;
};

TEST_F(ChatApiTest, ThreadsAndMessages) {
  EXPECT_EQ(Call("GET", "/api/chat/threads").json, Json::array());
  const std::string project = NewProject("Loja");
  auto made =
      Call("POST", "/api/chat/threads",
           Json{{"scope", {{"project_id", project}, {"window_days", 30}, {"clis", {"codex"}}}}, {"provider", "codex"}}
               .dump());
  // Stops here on failure, because an error body has no id string to read below.
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = made.json["id"];
  EXPECT_EQ(made.json["scope_object"]["project_id"], project);
  EXPECT_EQ(made.json["scope_object"]["clis"], Json::array({"codex"}));
  EXPECT_TRUE(made.json["running_since"].is_null());
  // The scope may also come as its JSON text.
  auto text_scope = Call("POST", "/api/chat/threads", R"({"scope":"{\"window_days\":7}"})");
  ASSERT_EQ(text_scope.status, 201) << text_scope.body;
  EXPECT_EQ(text_scope.json["scope_object"]["window_days"], 7);

  // Prose followed by a JSON array: the reply keeps only "Anote isto.", and the one array element
  // becomes one suggestion.
  answer = R"(Anote isto. [{"type":"add_memory","content":"usar pnpm","title":"Gerenciador","evidence":"e"}])";
  auto sent = Call("POST", "/api/chat/threads/" + id + "/messages", R"({"text":"Que gerenciador eu uso?"})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.json["assistant"], "Anote isto.");
  EXPECT_EQ(sent.json["status"], "ok");
  EXPECT_EQ(sent.json["sources"], Json::array());
  ASSERT_EQ(sent.json["created_suggestions"].size(), 1u);
  auto sg = Call("GET", "/api/suggestions/" + sent.json["created_suggestions"][0].get<std::string>());
  EXPECT_EQ(sg.json["origin"], "chat");
  // The model's answer names no project, so the suggestion takes it from the scope of the thread.
  EXPECT_EQ(sg.json["project_id"], project);

  auto got = Call("GET", "/api/chat/threads/" + id);
  ASSERT_EQ(got.status, 200);
  // The thread was created without a title and takes the text of its first message.
  EXPECT_EQ(got.json["thread"]["title"], "Que gerenciador eu uso?");
  ASSERT_EQ(got.json["messages"].size(), 2u);
  // The question is message 0 and the answer message 1. Its suggestions are stored as JSON text,
  // so the comparison is with the dumped array.
  EXPECT_EQ(got.json["messages"][1]["suggestions"], sent.json["created_suggestions"].dump());
  // The most recently updated thread first.
  EXPECT_EQ(Call("GET", "/api/chat/threads").json[0]["id"], id);
  // The message was already answered when its POST returned, so nothing is left to stop; that is a
  // normal answer, not an error.
  EXPECT_EQ(Call("POST", "/api/chat/threads/" + id + "/stop").json, Json({{"stopped", false}}));
}

TEST_F(ChatApiTest, BadInputUnknownThreadsAndNoService) {
  // An empty object is enough to create a thread: scope and provider are optional.
  const std::string id = Call("POST", "/api/chat/threads", "{}").json["id"];
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
  };
  // Each row is refused with an exact error text. On the messages route a body that does not parse
  // gets the same error as a blank text, while creating a thread reports a non-object body as
  // such.
  const Case cases[] = {
      {"POST", "/api/chat/threads", "[1]", 400, "corpo inválido: esperado um objeto JSON"},
      {"POST", "/api/chat/threads", R"({"scope":{"clis":["vim"]}})", 400, "CLI desconhecida: vim"},
      {"POST", "/api/chat/threads", R"({"scope":{"project_id":"nenhum"}})", 400, "projeto não encontrado"},
      {"POST", "/api/chat/threads", R"({"scope":"não é json"})", 400, "scope: JSON inválido"},
      {"GET", "/api/chat/threads/nenhum", "", 404, "thread não encontrado"},
      {"POST", "/api/chat/threads/nenhum/messages", R"({"text":"oi"})", 404, "thread não encontrado"},
      {"POST", "/api/chat/threads/nenhum/stop", "", 404, "thread não encontrado"},
      {"POST", "/api/chat/threads/" + id + "/messages", "{", 400, "text obrigatório"},
      {"POST", "/api/chat/threads/" + id + "/messages", R"({"text":"  "})", 400, "text obrigatório"},
  };
  for (const auto& c : cases) {
    auto a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.body << " " << a.body;
    EXPECT_EQ(a.json["error"], c.error) << c.target << " " << c.body;
  }
  // Two of the rows addressed this existing thread, and neither left a message behind.
  EXPECT_EQ(Call("GET", "/api/chat/threads/" + id).json["messages"], Json::array());

  // Rebuilds the server with the same dependencies except chat, as if the service had not been
  // started.
  kelvra::httpapi::Deps d = server->deps();
  d.chat = nullptr;
  server = std::make_unique<kelvra::httpapi::Server>(d, false);
  // Thread x does not exist, yet the answer is 503 and not 404: the missing service is noticed
  // before any lookup.
  for (const auto& [method, target] : {std::pair{"GET", "/api/chat/threads"},
                                       {"POST", "/api/chat/threads"},
                                       {"GET", "/api/chat/threads/x"},
                                       {"POST", "/api/chat/threads/x/messages"},
                                       {"POST", "/api/chat/threads/x/stop"}}) {
    auto a = Call(method, target, "{}");
    EXPECT_EQ(a.status, 503) << target;
    EXPECT_EQ(a.json["error"], "chat indisponível") << target;
  }
}

}  // namespace
