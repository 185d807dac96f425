// Gemini's sessions: one per chat file, a resumed chat read as one, the
// folder reference earlier readers stored, tool calls and usage, the older
// per-folder layout, and headless runs through the fake program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "adapter/gemini/gemini.h"
#include "adapter/transcript_table.h"
#include "core/process.h"
#include "core/rfc3339.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;

namespace {

const std::string kChat1 = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kChat2 = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kChat3 = "cccccccc-0000-4000-8000-000000000003";
const std::string kFile1 = "work/chats/session-2026-12-18T00-35-aaaaaaaa.jsonl";
const std::string kFile2 = "work/chats/session-2026-12-18T00-35-bbbbbbbb.jsonl";
const std::string kFile3 = "work/chats/session-2026-12-18T00-35-cccccccc.jsonl";
const std::string kFile3Resumed = "work/chats/session-2026-12-18T00-36-cccccccc.jsonl";
const std::string kEchoChat = "8a6af4a6-eaea-4086-af17-2e070c57b19a";

int64_t Ms(const char* rfc3339) { return *ParseRFC3339Ms(rfc3339); }

void SetMtime(const std::string& path, int64_t sec) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = sec;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

std::vector<std::string> Refs(const std::vector<ExternalSession>& ss) {
  std::vector<std::string> out;
  for (const auto& s : ss) out.push_back(s.ExternalRef);
  return out;
}

const ExternalSession* Find(const std::vector<ExternalSession>& ss, const std::string& ref) {
  for (const auto& s : ss)
    if (s.ExternalRef == ref) return &s;
  return nullptr;
}

// The three chats of the folder "work" (see tests/fixtures/gemini/perchat),
// the resumed one's first file the newest.
struct PerChat {
  TempDir tmp;
  gemini::Adapter a;
  PerChat() {
    CopyTree(Fixtures("gemini/perchat"), tmp.path);
    a.TmpRoot = tmp.path;
    SetMtime(tmp / kFile1, 1000);
    SetMtime(tmp / kFile2, 2000);
    SetMtime(tmp / kFile3, 4000);
    SetMtime(tmp / kFile3Resumed, 3000);
  }
  std::string operator/(const std::string& rel) const { return tmp / rel; }
};

using Want = WantEvent;
constexpr auto Sum = SumUsage;

const std::string kContext = "<session_context>";

}  // namespace

// Three chats in one project folder are three sessions, each with its own
// events: text, the model's reasoning, tool calls and their results (failed
// ones marked), a resumed chat's turns after its first ones, and the usage
// of each reply counted once.
TEST(GeminiChats, EachChatIsASessionWithItsOwnEvents) {
  PerChat c;
  auto found = c.a.DiscoverSessions(0);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(Refs(*found), (std::vector<std::string>{kChat1, kChat2, kChat3}));
  struct Case {
    std::string ref, path;
    int64_t started, updated;
    std::vector<Want> events;
    Usage usage;
  };
  const Case cases[] = {
      {kChat1,
       c / kFile1,
       Ms("2026-12-18T00:35:19.546Z"),
       Ms("2026-12-18T00:35:19.743Z"),
       {{"user", kKindText, "", false, kContext},
        {"user", kKindText, "", false, "primeiro chat"},
        {"assistant", kKindThinking, "", false, "Respondendo\nO usuário abriu o primeiro chat."},
        {"assistant", kKindText, "", false, "resposta do primeiro"}},
       {20, 42, 100}},  // input 120 of which 100 cached; output 30 and 12 of reasoning
      {kChat2,
       c / kFile2,
       Ms("2026-12-18T00:35:24.417Z"),
       Ms("2026-12-18T00:35:24.765Z"),
       {{"user", kKindText, "", false, kContext},
        {"user", kKindText, "", false, "leia o arquivo que falta"},
        {"assistant", kKindToolCall, "read_file", false, R"({"file_path":"missing.txt"})"},
        {"tool", kKindToolResult, "read_file", true, "File not found: /home/dev/work/missing.txt"},
        {"assistant", kKindText, "", false, "FINAL | tool said:"}},
       {20, 10, 0}},
      {kChat3,
       c / kFile3,
       Ms("2026-12-18T00:35:29.716Z"),
       Ms("2026-12-18T00:36:38.106Z"),
       {{"user", kKindText, "", false, kContext},
        {"user", kKindText, "", false, "terceiro chat"},
        {"assistant", kKindToolCall, "list_directory", false, R"({"dir_path":"."})"},
        {"tool", kKindToolResult, "list_directory", false, "Directory listing for /home/dev/work:\na.txt (14 bytes)"},
        {"assistant", kKindText, "", false, "FINAL | tool said: Directory listing"},
        {"user", kKindText, "", false, "continue lendo a.txt"},
        {"assistant", kKindToolCall, "read_file", false, R"({"file_path":"a.txt"})"},
        {"tool", kKindToolResult, "read_file", false, "conteudo de a"},
        {"assistant", kKindText, "", false, "FINAL | tool said: conteudo de a"}},
       {40, 20, 0}},
  };
  for (const auto& want : cases) {
    const ExternalSession* s = Find(*found, want.ref);
    ASSERT_NE(s, nullptr) << want.ref;
    EXPECT_EQ(s->Adapter, "gemini");
    EXPECT_EQ(s->Path, want.path);
    EXPECT_EQ(s->Dir, "/home/dev/work") << want.ref;
    EXPECT_EQ(s->Title, "") << want.ref;  // the program kept no title of its own
    EXPECT_EQ(s->StartedAt, want.started) << want.ref;
    EXPECT_EQ(s->UpdatedAt, want.updated) << want.ref;
    auto read = c.a.ReadTranscript(SessionRef{"gemini", s->ExternalRef, s->Path});
    ASSERT_TRUE(read.status) << want.ref << ": " << read.status.error().Text();
    ExpectEvents(read.Value, want.events, want.ref);
    EXPECT_EQ(Sum(read.Value), want.usage) << want.ref;
    for (const auto& e : read.Value) {
      EXPECT_EQ(e.Model, e.Role == "assistant" ? "gemini-3.8-flash" : "") << want.ref;
      EXPECT_GT(e.CreatedAt, 0) << want.ref;
    }
  }
  // The resume's second file restarts the chat with a fresh context
  // message of the same id: the chat keeps the copy its first file holds.
  auto third = c.a.ReadTranscript(SessionRef{"gemini", kChat3, c / kFile3}).Value;
  EXPECT_EQ(third[0].CreatedAt, Ms("2026-12-18T00:35:29.717Z"));
  // A call and its result share the call's id.
  auto second = c.a.ReadTranscript(SessionRef{"gemini", kChat2, c / kFile2}).Value;
  EXPECT_EQ(second[2].CallID, "read_file__read_file_1797554124499_0");
  EXPECT_EQ(second[3].CallID, second[2].CallID);
  EXPECT_EQ(second[2].TokensIn, 10);  // the reply's usage on its first event, none on its result
  EXPECT_EQ(second[3].TokensIn, 0);
}

// Earlier readers kept the folder as one session holding its newest chat:
// that chat, and only it, names the folder, whichever file of it is newest.
TEST(GeminiChats, TheNewestChatCarriesTheFolderReference) {
  struct Case {
    const char* name;
    std::string newest_file;
    std::string chat;
  };
  const Case cases[] = {
      {"the resumed chat's first file", kFile3, kChat3},
      {"the file the resume left", kFile3Resumed, kChat3},
      {"the first chat", kFile1, kChat1},
  };
  for (const auto& k : cases) {
    PerChat c;
    SetMtime(c / k.newest_file, 9000);
    auto found = c.a.DiscoverSessions(0);
    ASSERT_TRUE(found) << k.name;
    for (const auto& s : *found) EXPECT_EQ(s.FormerRef, s.ExternalRef == k.chat ? "work" : "") << k.name;
    // Told of one file only, the chat still knows.
    auto one = c.a.DiscoverInFiles({c / k.newest_file});
    ASSERT_TRUE(one) << k.name;
    ASSERT_EQ(one->size(), 1u) << k.name;
    EXPECT_EQ((*one)[0].ExternalRef, k.chat) << k.name;
    EXPECT_EQ((*one)[0].FormerRef, "work") << k.name;
  }

  // The chat the real program wrote beside an older logs.json.
  TempDir tmp;
  CopyTree(Fixtures("gemini/tmp/project"), tmp / "project");
  gemini::Adapter a;
  a.TmpRoot = tmp.path;
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(Refs(*found), std::vector<std::string>{kEchoChat});
  EXPECT_EQ((*found)[0].FormerRef, "project");
  EXPECT_EQ((*found)[0].Dir, "/home/dev/project");
  auto events = a.ReadTranscript(SessionRef{"gemini", kEchoChat, (*found)[0].Path}).Value;
  ExpectEvents(
      events,
      {{"user", kKindText, "", false, kContext},
       {"user", kKindText, "", false, "call the echo tool"},
       {"assistant", kKindToolCall, "mcp_x_echo", false, R"({"text":"n261429108"})"},
       {"tool", kKindToolResult, "mcp_x_echo", false, "<untrusted_context>\necho: n261429108\n</untrusted_context>"},
       {"assistant", kKindText, "", false, "FINAL | tool said: <untrusted_context>"}},
      "echo");
  EXPECT_EQ(Sum(events), (Usage{20, 10, 0}));
}

// A resumed chat is one session whichever of its files changed, and reads
// the same from either file.
TEST(GeminiChats, AResumedChatIsOneSession) {
  PerChat c;
  for (const auto& file : {kFile3, kFile3Resumed}) {
    auto found = c.a.DiscoverInFiles({c / file});
    ASSERT_TRUE(found) << file;
    ASSERT_EQ(Refs(*found), std::vector<std::string>{kChat3}) << file;
    EXPECT_EQ((*found)[0].Path, c / kFile3) << file;
    auto read = c.a.ReadTranscript(SessionRef{"gemini", kChat3, c / file});
    ASSERT_TRUE(read.status) << file;
    EXPECT_EQ(read.Value.size(), 9u) << file;
  }
  auto both = c.a.DiscoverInFiles({c / kFile3Resumed, c / kFile3, c / kFile1});
  ASSERT_TRUE(both);
  EXPECT_EQ(Refs(*both), (std::vector<std::string>{kChat1, kChat3}));  // each once
}

// Without .project_root, the working folder is the one the program's
// projects.json names for the project folder.
TEST(GeminiChats, TheFolderFromTheProjectsFile) {
  TempDir t;
  CopyTree(Fixtures("gemini/perchat"), t / "tmp");
  sfs::remove(t / "tmp/work/.project_root");
  gemini::Adapter a;
  a.TmpRoot = t / "tmp";
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].Dir, "");
  WriteText(t / "projects.json", R"({"projects":{"/home/dev/other":"other","/home/dev/elsewhere":"work"}})");
  found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  for (const auto& s : *found) EXPECT_EQ(s.Dir, "/home/dev/elsewhere") << s.ExternalRef;
}

// The folder of a session comes only from a small regular file of the
// project folder itself: a .project_root that is a link (to a secret of the
// machine, or to the server's own environment), a FIFO, or one too large is
// not read, and the folder falls back to projects.json, itself read only as
// a regular file.
TEST(GeminiChats, TheFolderFileIsReadOnlyWhenSmallAndItsOwn) {
  const std::string secret = "KELVRA_MASTER_PASSWORD=hunter2";
  struct Case {
    const char* name;
    std::function<void(const TempDir& t, const std::string& file)> plant;  // writes tmp/work/.project_root
    std::string want_dir;
  };
  const std::string at_cap = "/home/dev/" + std::string(4096 - 10, 'a');
  const std::vector<Case> cases = {
      {"a plain file", [](const TempDir&, const std::string& f) { WriteText(f, "/home/dev/work\n"); },
       "/home/dev/work"},
      {"exactly 4 KiB", [&](const TempDir&, const std::string& f) { WriteText(f, at_cap); }, at_cap},
      {"a link to a file outside",
       [&](const TempDir& t, const std::string& f) {
         WriteText(t / "outside/secret", secret);
         sfs::create_symlink(t / "outside/secret", f);
       },
       ""},
      {"a link to the process environment",
       [](const TempDir&, const std::string& f) { sfs::create_symlink("/proc/self/environ", f); }, ""},
      {"a link to another file of the folder",
       [](const TempDir& t, const std::string& f) {
         WriteText(t / "tmp/work/other", "/home/dev/other");
         sfs::create_symlink(t / "tmp/work/other", f);
       },
       ""},
      {"over 4 KiB", [&](const TempDir&, const std::string& f) { WriteText(f, at_cap + "b"); }, ""},
      {"a FIFO", [](const TempDir&, const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, ""},
      {"a link, with projects.json naming the folder",
       [&](const TempDir& t, const std::string& f) {
         WriteText(t / "outside/secret", secret);
         sfs::create_symlink(t / "outside/secret", f);
         WriteText(t / "projects.json", R"({"projects":{"/home/dev/named":"work"}})");
       },
       "/home/dev/named"},
      {"projects.json itself a link",
       [&](const TempDir& t, const std::string& f) {
         sfs::remove(f);
         WriteText(t / "outside/projects.json", R"({"projects":{"/home/dev/named":"work"}})");
         sfs::create_symlink(t / "outside/projects.json", t / "projects.json");
       },
       ""},
  };
  for (const auto& c : cases) {
    TempDir t;
    CopyTree(Fixtures("gemini/perchat"), t / "tmp");
    const std::string file = t / "tmp/work/.project_root";
    sfs::remove(file);
    c.plant(t, file);
    gemini::Adapter a;
    a.TmpRoot = t / "tmp";
    auto found = a.DiscoverSessions(0);
    ASSERT_TRUE(found) << c.name;
    ASSERT_EQ(found->size(), 3u) << c.name;
    for (const auto& s : *found) {
      EXPECT_EQ(s.Dir, c.want_dir) << c.name;
      EXPECT_EQ(s.Dir.find("hunter2"), std::string::npos) << c.name;
      EXPECT_EQ(s.Dir.find("PATH="), std::string::npos) << c.name;
    }
  }
}

namespace {

std::string Header(const std::string& id, const char* start, const char* kind = "main") {
  return R"({"sessionId":")" + id + R"(","projectHash":"h","startTime":")" + start + R"(","lastUpdated":")" + start +
         R"(","kind":")" + kind + "\"}\n";
}
const std::string kContextSet =
    R"({"$set":{"messages":[{"id":"ctx","timestamp":"2026-12-18T10:00:00.000Z","type":"user","content":[{"text":"<session_context>\nos: linux\n</session_context>"}]}],"lastUpdated":"2026-12-18T10:00:00.000Z"}})"
    "\n";
std::string Msg(const std::string& id, const std::string& type, const std::string& rest) {
  return R"({"id":")" + id + R"(","timestamp":"2026-12-18T10:00:01.000Z","type":")" + type + "\"," + rest + "}\n";
}

}  // namespace

// The awkward shapes of a chat file, each in a small file of its own.
TEST(GeminiChats, AwkwardChatFiles) {
  const std::string id = "dddddddd-0000-4000-8000-000000000004";
  const std::string user = Msg("u1", "user", R"("content":[{"text":"olá"}])");
  struct Case {
    const char* name;
    std::string body;
    std::vector<Want> events;  // empty: the chat is not a session
    std::string title = "";
  };
  const std::vector<Case> cases = {
      {"a cancelled call and one still running",
       Header(id, "2026-12-18T10:00:00.000Z") + kContextSet + user +
           Msg("g1", "gemini",
               R"("content":"vou rodar","tokens":{"input":7,"output":2,"cached":0,"thoughts":0},"model":"m","toolCalls":[)"
               R"({"id":"c1","name":"run_shell_command","args":{"command":"rm -rf x"},"status":"cancelled",)"
               R"("result":[{"functionResponse":{"id":"c1","name":"run_shell_command","response":{"error":"[Operation Cancelled] Reason: User cancelled the operation."}}}]},)"
               R"({"id":"c2","name":"write_file","args":{"file_path":"a"},"status":"executing"},)"
               R"({"id":"c3","name":"glob","args":{},"status":"success","result":[{"functionResponse":{"id":"c3","name":"glob","response":{"files":["a","b"]}}}]},)"
               R"({"id":"c4","name":"edit","args":{},"status":"success","result":[],"resultDisplay":{"fileDiff":"+x"}}])"),
       {{"user", kKindText, "", false, kContext},
        {"user", kKindText, "", false, "olá"},
        {"assistant", kKindText, "", false, "vou rodar"},
        {"assistant", kKindToolCall, "run_shell_command", false, R"({"command":"rm -rf x"})"},
        {"tool", kKindToolResult, "run_shell_command", true, "[Operation Cancelled]"},
        {"assistant", kKindToolCall, "write_file", false, ""},  // no result yet
        {"assistant", kKindToolCall, "glob", false, "{}"},
        {"tool", kKindToolResult, "glob", false, R"({"files":["a","b"]})"},  // neither output nor error: as JSON
        {"assistant", kKindToolCall, "edit", false, ""},
        {"tool", kKindToolResult, "edit", false, R"({"fileDiff":"+x"})"}}},  // no result: what it displayed
      {"resumed in the minute it started: the shortened restatement drops nothing",
       Header(id, "2026-12-18T10:00:00.000Z") + kContextSet + user +
           Msg("g1", "gemini", R"("content":"primeira resposta")") + Header(id, "2026-12-18T10:00:30.000Z") +
           kContextSet + R"({"$set":{"sessionId":")" + id + "\"}}\n" + kContextSet +
           Msg("u2", "user", R"("content":[{"text":"de novo"}])") + Msg("g2", "gemini", R"("content":"segunda")"),
       {{"user", kKindText, "", false, kContext},
        {"user", kKindText, "", false, "olá"},
        {"assistant", kKindText, "", false, "primeira resposta"},
        {"user", kKindText, "", false, "de novo"},
        {"assistant", kKindText, "", false, "segunda"}}},
      {"a restatement with a message new to the list keeps its place",
       Header(id, "2026-12-18T10:00:00.000Z") + kContextSet + user + Msg("g1", "gemini", R"("content":"fim")") +
           R"({"$set":{"messages":[{"id":"ctx","type":"user","content":"<session_context>x</session_context>"},)"
           R"({"id":"u1","type":"user","content":"olá"},{"id":"info1","type":"info","content":"Modelo trocado."},)"
           R"({"id":"g1","type":"gemini","content":[{"text":"pensando","thought":true},{"text":"fim"}]}]}})"
           "\n",
       {{"user", kKindText, "", false, kContext},
        {"user", kKindText, "", false, "olá"},
        {"system", kKindText, "", false, "Modelo trocado."},
        {"assistant", kKindText, "", false, "fim"}}},
      {"messages without ids are each their own",
       Header(id, "2026-12-18T10:00:00.000Z") +
           R"({"type":"user","content":"um"})"
           "\n" +
           R"({"type":"user","content":"um"})"
           "\n",
       {{"user", kKindText, "", false, "um"}, {"user", kKindText, "", false, "um"}}},
      {"the program's own summary is the title, the latest one",
       Header(id, "2026-12-18T10:00:00.000Z") + kContextSet + user +
           R"({"$set":{"summary":"Primeiro resumo"}})"
           "\n" +
           Msg("g1", "gemini", R"("content":"ok")") +
           R"({"$set":{"summary":"Corrigir o login"}})"
           "\n",
       {{"user", kKindText, "", false, kContext},
        {"user", kKindText, "", false, "olá"},
        {"assistant", kKindText, "", false, "ok"}},
       "Corrigir o login"},
      {"only the context: nothing yet", Header(id, "2026-12-18T10:00:00.000Z") + kContextSet, {}},
      {"a subagent's chat", Header(id, "2026-12-18T10:00:00.000Z", "subagent") + user, {}},
      {"one of our own prompts",
       Header(id, "2026-12-18T10:00:00.000Z") + kContextSet +
           Msg("u1", "user", R"("content":[{"text":"Você é um destilador de conhecimento.\n\nResto."}])"),
       {}},
  };
  for (const auto& k : cases) {
    TempDir tmp;
    const std::string file = tmp / "p/chats/session-2026-12-18T10-00-dddddddd.jsonl";
    WriteText(file, k.body);
    // A subagent's own chats sit in a folder below chats/: never sessions.
    WriteText(tmp / ("p/chats/" + id + "/eeeeeeee-0000-4000-8000-000000000005.jsonl"),
              Header("eeeeeeee-0000-4000-8000-000000000005", "2026-12-18T10:00:00.000Z", "subagent") + user);
    gemini::Adapter a;
    a.TmpRoot = tmp.path;
    auto found = a.DiscoverSessions(0);
    ASSERT_TRUE(found) << k.name;
    EXPECT_EQ(found->size(), k.events.empty() ? 0u : 1u) << k.name;
    if (k.events.empty()) continue;
    EXPECT_EQ((*found)[0].Title, k.title) << k.name;
    auto read = a.ReadTranscript(SessionRef{"gemini", id, file});
    ASSERT_TRUE(read.status) << k.name;
    ExpectEvents(read.Value, k.events, k.name);
  }
}

// The folders of the older layout stay one session each: their files are
// listed, their transcripts read as before, and a log too large to read at
// once is refused with a clear error.
TEST(GeminiFolders, TheOlderLayoutStillReads) {
  TempDir tmp;
  CopyTree(Fixtures("gemini/tmp"), tmp.path);
  sfs::create_directories(tmp / "bin");  // the program's own tools, no project
  WriteText(tmp / "bin/rg", "x");
  gemini::Adapter a;
  a.TmpRoot = tmp.path;
  SetMtime(tmp / "bare", 1797000000);
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  EXPECT_EQ(Refs(*found), (std::vector<std::string>{"bare", "checkpointed", "logonly", kEchoChat}));
  const auto& bare = (*found)[0];
  EXPECT_EQ(bare.Title, "");
  EXPECT_EQ(bare.Dir, "/home/dev/bare-project");
  EXPECT_EQ(bare.Path, tmp / "bare");
  EXPECT_EQ(bare.UpdatedAt, int64_t(1797000000) * 1000);  // the folder's modification time
  EXPECT_EQ(bare.FormerRef, "");
  const auto& logonly = (*found)[2];
  EXPECT_EQ(logonly.Title, "A first message that is definitely longer than eighty bytes, so the title is cut");
  EXPECT_EQ(logonly.StartedAt, Ms("2026-12-15T10:00:00Z"));
  EXPECT_EQ(logonly.UpdatedAt, Ms("2026-12-15T10:00:02Z"));

  SetMtime(tmp / "checkpointed/chats/old.json", 1000);
  SetMtime(tmp / "checkpointed/checkpoints/cp.json", 2000);
  auto read = [&](const std::string& dir) { return a.ReadTranscript(SessionRef{"gemini", dir, tmp / dir}); };
  auto cp = read("checkpointed");  // the newest history file is in checkpoints
  ASSERT_TRUE(cp.status);
  ExpectEvents(cp.Value,
               {{"user", kKindText, "", false, "question\nmore"}, {"assistant", kKindText, "", false, "answer"}},
               "checkpointed");
  EXPECT_EQ(cp.Value[0].Content, "question\nmore");
  auto log = read("logonly");  // no history at all: the log, in messageId order, all "user"
  ASSERT_TRUE(log.status);
  ASSERT_EQ(log.Value.size(), 3u);
  EXPECT_EQ(log.Value[1].Content, "   ");  // blank messages are kept here
  EXPECT_EQ(log.Value[1].CreatedAt, 0);
  EXPECT_EQ(log.Value[2].Content, "second");
  for (auto& e : log.Value) EXPECT_EQ(e.Role, "user");
  EXPECT_TRUE(read("bare").Value.empty());
  // Read as a folder (a row an earlier reader stored), the project with a
  // chat reads that chat.
  EXPECT_EQ(read("project").Value.size(), 5u);

  auto no_path = a.ReadTranscript(SessionRef{"gemini", "x", ""});
  ASSERT_FALSE(no_path.status);
  EXPECT_TRUE(no_path.status.error().Is(ErrorKind::NotSupported));
  EXPECT_FALSE(a.ReadTranscript(SessionRef{"gemini", "x", tmp / "missing"}).status);

  // A logs.json of 257 MiB (sparse: nothing is written) is refused unread;
  // discovery still reports the folder.
  const std::string big = tmp / "logonly/logs.json";
  ASSERT_EQ(::truncate(big.c_str(), int64_t(257) << 20), 0);
  auto refused = read("logonly");
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error().Text(), "arquivo grande demais para ler (257 MiB; o limite é 256 MiB): " + big);
  EXPECT_TRUE(refused.Value.empty());
  auto still = a.DiscoverSessions(0);
  ASSERT_TRUE(still);
  EXPECT_NE(Find(*still, "logonly"), nullptr);

  a.TmpRoot = tmp / "missing";
  EXPECT_TRUE(a.DiscoverSessions(0)->empty());
}

// The watcher follows the program's whole project store.
TEST(GeminiChats, WatchesTheProjectStore) {
  gemini::Adapter a;
  a.TmpRoot = "/x/.gemini/tmp";
  auto roots = a.WatchRoots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].Dir, "/x/.gemini/tmp");
  EXPECT_EQ(roots[0].Suffixes, (std::vector<std::string>{".jsonl", ".json"}));
  EXPECT_TRUE(roots[0].Recursive);

  EnvGuard env;
  env.Set("GEMINI_CLI_HOME", "/elsewhere");
  EXPECT_EQ(gemini::New().TmpRoot, "/elsewhere/.gemini/tmp");
  EXPECT_EQ(gemini::Adapter().TmpRootOrDefault(), "/elsewhere/.gemini/tmp");
}

// A headless run names its chat with the id we chose: the fake, like the
// program, writes the chat under that id, which discovery then reports; a
// resume adds to it; a failure says the program's reason.
TEST(GeminiHeadless, RunsUnderOurSessionIDAndReportsErrors) {
  TempDir record, tmp, home, work;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("TMPDIR", tmp.path);
  env.Set("GEMINI_CLI_HOME", home.path);
  env.Set("FAKE_TRUSTED", work.path);
  env.Set("FAKE_ANSWER", "resposta");
  env.Set("FAKE_TOOL", "read_file");
  env.Set("FAKE_TOOL_ARGS", R"({"file_path":"nada.txt"})");
  env.Set("FAKE_TOOL_STATUS", "error");
  env.Set("FAKE_TOOL_OUTPUT", "File not found: nada.txt");
  env.Set("FAKE_TOKENS", R"({"input":50,"output":7,"cached":30,"thoughts":3,"tool":0,"total":60})");
  gemini::Adapter a = gemini::New();
  ASSERT_EQ(a.TmpRoot, home / ".gemini/tmp");
  EXPECT_TRUE(a.Capabilities().OwnSessionID);

  const std::string id = "0a8c1d2e-1111-4000-8000-00000000abcd";
  std::vector<std::string> reported;
  HeadlessOpts opts{work.path, "", "gemini-x", id, [&](const std::string& s) { reported.push_back(s); }};
  auto out = a.RunHeadless({}, "leia nada.txt", opts);
  ASSERT_TRUE(out.status) << out.status.error().Text();
  EXPECT_EQ(out.Value, "resposta");
  EXPECT_EQ(ReadList(record / "gemini.args"),
            (std::vector<std::string>{"--output-format", "json", "-p", "", "-m", "gemini-x", "--session-id", id}));
  EXPECT_EQ(reported, std::vector<std::string>{id});

  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(Refs(*found), std::vector<std::string>{id});
  const auto& s = (*found)[0];
  EXPECT_EQ(s.Dir, work.path);
  EXPECT_NE(s.Path.find("/chats/session-"), std::string::npos);
  EXPECT_EQ(s.Path.substr(s.Path.size() - 15), "-0a8c1d2e.jsonl");
  auto events = a.ReadTranscript(SessionRef{"gemini", id, s.Path}).Value;
  ExpectEvents(events,
               {{"user", kKindText, "", false, kContext},
                {"user", kKindText, "", false, "leia nada.txt"},
                {"assistant", kKindToolCall, "read_file", false, R"({"file_path":"nada.txt"})"},
                {"tool", kKindToolResult, "read_file", true, "File not found: nada.txt"},
                {"assistant", kKindText, "", false, "resposta"}},
               "headless");
  EXPECT_EQ(Sum(events), (Usage{40, 20, 60}));  // two replies of 50 in (30 cached), 7 out and 3 of reasoning
  EXPECT_EQ(events[2].Model, "gemini-x");

  // The same id again is refused, as the program does; a resume adds a turn.
  auto again = a.RunHeadless({}, "outra", opts);
  ASSERT_FALSE(again.status);
  EXPECT_NE(again.status.error().Text().find("exit status 42: Error starting session"), std::string::npos)
      << again.status.error().Text();
  env.Unset("FAKE_TOOL");
  env.Set("FAKE_ANSWER", "continuei");
  Command resume{"gemini", {"--output-format", "json", "-p", "", "--resume", id}, {}, work.path, "continue"};
  ASSERT_TRUE(RunProcess(resume, {}).status);
  auto grown = a.DiscoverSessions(0);
  ASSERT_TRUE(grown);
  ASSERT_EQ(Refs(*grown), std::vector<std::string>{id});  // the file the resume left is part of it
  auto more = a.ReadTranscript(SessionRef{"gemini", id, (*grown)[0].Path}).Value;
  ASSERT_EQ(more.size(), events.size() + 2);
  EXPECT_EQ(more[events.size()].Content, "continue");
  EXPECT_EQ(more.back().Content, "continuei");

  // A failed model call: the program's message, from the JSON it prints on
  // standard error; its chat keeps the prompt.
  env.Set("FAKE_EXIT", "1");
  const std::string failed_id = "0b8c1d2e-2222-4000-8000-00000000abcd";
  auto failed = a.RunHeadless({}, "falhe", HeadlessOpts{work.path, "", "", failed_id, nullptr});
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().Text(), "exit status 1: fake failure");
  EXPECT_NE(failed.Value.find("\"message\": \"fake failure\""), std::string::npos) << failed.Value;
  auto with_failed = a.DiscoverSessions(0);
  ASSERT_TRUE(with_failed);
  const ExternalSession* f = Find(*with_failed, failed_id);
  ASSERT_NE(f, nullptr);
  auto failed_events = a.ReadTranscript(SessionRef{"gemini", failed_id, f->Path}).Value;
  ASSERT_EQ(failed_events.size(), 2u);
  EXPECT_EQ(failed_events[1].Content, "falhe");

  // An error reported with a status of 0 is still a failure, never an answer.
  TempDir bin;
  WriteText(bin / "gemini",
            "#!/bin/sh\ncat >/dev/null\nprintf 'Error: boom\\n{\\n  \"session_id\": \"x\",\\n  \"error\": "
            "{\"type\": \"Error\", \"message\": \"cota excedida\", \"code\": 429}\\n}\\n' >&2\n");
  sfs::permissions(bin / "gemini", sfs::perms::owner_all);
  env.Set("PATH", bin.path + ":" + std::string(::getenv("PATH")));
  auto zero = a.RunHeadless({}, "p", HeadlessOpts{work.path, "", "", "", nullptr});
  ASSERT_FALSE(zero.status);
  EXPECT_EQ(zero.status.error().Text(), "gemini relatou um erro: cota excedida");
}
