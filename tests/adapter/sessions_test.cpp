// Discovery and transcript reading of the sessions each program stores, on
// files the real programs wrote and small files with the awkward cases.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/gemini/gemini.h"
#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "core/rfc3339.h"
#include "support/fakes.h"
#include "metasession/meta.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;

namespace {
const std::string kClaudeID = "b693caf5-b684-493e-adfa-072650734236";

void SetMtime(const std::string& path, int64_t ms) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
  ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

int64_t Ms(const char* rfc3339) { return *ParseRFC3339Ms(rfc3339); }

std::vector<std::string> Refs(const std::vector<ExternalSession>& ss) {
  std::vector<std::string> out;
  for (auto& s : ss) out.push_back(s.ExternalRef);
  return out;
}

const ExternalSession* Find(const std::vector<ExternalSession>& ss, const std::string& ref) {
  for (auto& s : ss)
    if (s.ExternalRef == ref) return &s;
  return nullptr;
}

// A line of `n` bytes that is valid JSON of a Claude Code user entry.
std::string BigLine(size_t n) {
  std::string head = R"({"type":"user","message":{"role":"user","content":")";
  std::string tail = R"("}})";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail + "\n";
}
}  // namespace

TEST(ClaudeCode, DiscoversSessionsSkippingSubagentsAndOurOwnRuns) {
  claudecode::Adapter a;
  a.ProjectsRoot = Fixtures("claude/projects");
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(Refs(*found), (std::vector<std::string>{"untitled", kClaudeID}));

  const auto* real = Find(*found, kClaudeID);
  EXPECT_EQ(real->Adapter, "claude-code");
  EXPECT_EQ(real->Dir, "/home/dev/project");
  EXPECT_EQ(real->Title, kClaudeID);  // no ai-title line: the identifier
  EXPECT_EQ(real->Path, Fixtures("claude/projects/-home-dev-project/" + kClaudeID + ".jsonl"));
  EXPECT_GT(real->StartedAt, 0);
  EXPECT_GE(real->UpdatedAt, real->StartedAt);

  const auto* untitled = Find(*found, "untitled");
  EXPECT_EQ(untitled->Title, "untitled");
  EXPECT_EQ(untitled->Dir, "/home/dev/other");
  EXPECT_EQ(untitled->StartedAt, Ms("2026-12-15T08:00:00.500Z"));
  EXPECT_EQ(untitled->UpdatedAt, Ms("2026-12-15T08:00:04Z"));  // broken and truncated lines do not count

  // A missing root is no error.
  a.ProjectsRoot = Fixtures("claude/none");
  ASSERT_TRUE(a.DiscoverSessions(0));
  EXPECT_TRUE(a.DiscoverSessions(0)->empty());
}

TEST(ClaudeCode, TitlesSinceAndProgress) {
  TempDir root;
  claudecode::Adapter a;
  a.ProjectsRoot = root.path;
  for (int i = 0; i < 120; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "p%d/s%03d.jsonl", i % 3, i);
    WriteText(root / name,
              "{\"type\":\"ai-title\",\"title\":\"first\"}\n{\"type\":\"ai-title\",\"title\":\"later\"}\n"
              "{\"type\":\"ai-title\",\"title\":\"\"}\n");
    SetMtime(root / name, i < 100 ? 1000 : 5000);
  }
  std::vector<std::pair<int, int>> calls;
  auto all = a.DiscoverSessionsProgress(0, [&](int done, int total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 120u);
  EXPECT_EQ((*all)[0].Title, "later");
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 120}, {50, 120}, {100, 120}, {120, 120}}));
  auto recent = a.DiscoverSessions(5000);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->size(), 20u);
}

TEST(ClaudeCode, ReadsTranscripts) {
  claudecode::Adapter a;
  auto real = a.ReadTranscript(
      SessionRef{"claude-code", "", Fixtures("claude/projects/-home-dev-project/" + kClaudeID + ".jsonl")});
  ASSERT_TRUE(real.status);
  ASSERT_FALSE(real.Value.empty());
  EXPECT_EQ(real.Value.front().Role, "user");
  EXPECT_EQ(real.Value.front().Content, "call the echo tool");
  EXPECT_EQ(real.Value.back().Role, "assistant");
  EXPECT_EQ(real.Value.back().Content, "FINAL | tool said: echo: n637230894");
  EXPECT_EQ(real.Value.back().TokensIn, 10);
  EXPECT_EQ(real.Value.back().TokensOut, 5);
  for (auto& e : real.Value) EXPECT_FALSE(e.Content.empty());

  auto odd = a.ReadTranscript(SessionRef{"claude-code", "", Fixtures("claude/projects/-home-dev-other/untitled.jsonl")});
  ASSERT_TRUE(odd.status);
  struct Want {
    const char* role;
    const char* kind;
    std::string content;
    int64_t in, out, at;
  };
  const Want want[] = {
      {"user", "text", "first question \xEF\xBF\xBD", 0, 0, Ms("2026-12-15T08:00:00.500Z")},  // lone surrogate kept as U+FFFD
      {"assistant", "tool_use", "pondering\nanswer\n[tool_use]", 7, 3, Ms("2026-12-15T08:00:01Z")},
      {"user", "tool_result", "[tool_result]", 0, 0, Ms("2026-12-15T08:00:02Z")},
      {"system", "text", "compacted", 0, 0, 0},  // no role: the line's type; bad time: 0
  };
  ASSERT_EQ(odd.Value.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(odd.Value[i].Role, want[i].role) << i;
    EXPECT_EQ(odd.Value[i].Kind, want[i].kind) << i;
    EXPECT_EQ(odd.Value[i].Content, want[i].content) << i;
    EXPECT_EQ(odd.Value[i].TokensIn, want[i].in) << i;
    EXPECT_EQ(odd.Value[i].TokensOut, want[i].out) << i;
    EXPECT_EQ(odd.Value[i].CreatedAt, want[i].at) << i;
  }

  auto missing = a.ReadTranscript(SessionRef{"claude-code", "", "/nonexistent/x.jsonl"});
  EXPECT_FALSE(missing.status);
}

TEST(ClaudeCode, LinesAboveTheCap) {
  TempDir root;
  claudecode::Adapter a;
  a.ProjectsRoot = root.path;
  const std::string path = root / "p/big.jsonl";
  // A 3 MiB line (over the initial buffer) is read; a line over 16 MiB ends
  // the reading with what came before it.
  WriteText(path, R"({"type":"user","sessionId":"big","message":{"role":"user","content":"before"}})" "\n" +
                      BigLine(3 << 20) + BigLine((16 << 20) + 10) +
                      R"({"type":"user","message":{"role":"user","content":"after"}})" "\n");
  auto t = a.ReadTranscript(SessionRef{"claude-code", "big", path});
  EXPECT_FALSE(t.status);
  ASSERT_EQ(t.Value.size(), 2u);
  EXPECT_EQ(t.Value[0].Content, "before");
  EXPECT_EQ(t.Value[1].Content.size(), (3u << 20) - 54);
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].ExternalRef, "big");
  EXPECT_EQ((*found)[0].Title, "big");
}

// Several members of one line cut in the middle of a surrogate pair: each
// keeps its own text.
TEST(ClaudeCode, LoneSurrogatesInSeveralMembersOfALine) {
  TempDir root;
  claudecode::Adapter a;
  a.ProjectsRoot = root.path;
  const std::string cut = "\xEF\xBF\xBD";  // U+FFFD in place of the lone half
  WriteText(root / "p/s.jsonl",
            R"({"type":"ai-title","sessionId":"id-\ud83d","cwd":"/home/dev/a longer folder name \ud83d",)"
            R"("title":"Fix the parser \ud83d once and for all, with a title long enough to need the heap"})" "\n");
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].ExternalRef, "id-" + cut);
  EXPECT_EQ((*found)[0].Dir, "/home/dev/a longer folder name " + cut);
  EXPECT_EQ((*found)[0].Title, "Fix the parser " + cut + " once and for all, with a title long enough to need the heap");
}

// A null `message` is no message: the line's other members still count.
// Many content blocks of one message cut mid surrogate pair: none is lost.
TEST(ClaudeCode, ManyBlocksWithLoneSurrogates) {
  TempDir root;
  const std::string path = root / "p/many.jsonl";
  std::string blocks, want;
  for (int i = 0; i < 12; ++i) {
    blocks += std::string(i ? "," : "") + R"({"type":"text","text":"block )" + std::to_string(i) + R"( \ud83d"})";
    want += std::string(i ? "\n" : "") + "block " + std::to_string(i) + " \xEF\xBF\xBD";
  }
  WriteText(path, R"({"type":"assistant","message":{"role":"assistant","content":[)" + blocks + "]}}\n");
  auto t = claudecode::Adapter().ReadTranscript(SessionRef{"claude-code", "", path});
  ASSERT_TRUE(t.status);
  ASSERT_EQ(t.Value.size(), 1u);
  EXPECT_EQ(t.Value[0].Content, want);
}

TEST(ClaudeCode, NullMessageLineStillGivesIdentifierDirectoryAndTimes) {
  TempDir root;
  claudecode::Adapter a;
  a.ProjectsRoot = root.path;
  WriteText(root / "p/file.jsonl",
            R"({"type":"user","sessionId":"sid-null","cwd":"/home/dev/n","message":null,"timestamp":"2026-12-15T08:00:00Z"})" "\n"
            R"({"type":"user","message":{"role":"user","content":"hi"},"timestamp":"2026-12-15T08:00:01Z"})" "\n");
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].ExternalRef, "sid-null");
  EXPECT_EQ((*found)[0].Dir, "/home/dev/n");
  EXPECT_EQ((*found)[0].StartedAt, Ms("2026-12-15T08:00:00Z"));
  EXPECT_EQ((*found)[0].UpdatedAt, Ms("2026-12-15T08:00:01Z"));
}

TEST(ClaudeCode, ContextUsage) {
  TempDir root;
  claudecode::Adapter a;
  a.ProjectsRoot = root.path;
  WriteText(root / "b-proj/sid-9.jsonl",
            R"({"type":"assistant","message":{"usage":{"input_tokens":1,"output_tokens":1}}})" "\n"
            R"({"type":"assistant","message":{"usage":{"input_tokens":1000,"cache_creation_input_tokens":200,"cache_read_input_tokens":30000,"output_tokens":500}}})" "\n"
            R"({"type":"user","message":{"content":"no usage here"}})" "\n"
            "{broken\n");
  WriteText(root / "c-proj/sid-9.jsonl", R"({"message":{"usage":{"input_tokens":5}}})" "\n");
  auto by_id = a.ContextUsage(SessionRef{"claude-code", "sid-9", ""});
  EXPECT_TRUE(by_id.Ok);
  EXPECT_EQ(by_id.Used, 31700);
  EXPECT_EQ(by_id.Limit, 200000);
  auto by_path = a.ContextUsage(SessionRef{"claude-code", "", root / "c-proj/sid-9.jsonl"});
  EXPECT_EQ(by_path.Used, 5);
  EXPECT_FALSE(a.ContextUsage(SessionRef{"claude-code", "unknown", ""}).Ok);
  EXPECT_FALSE(a.ContextUsage(SessionRef{"claude-code", "", ""}).Ok);
  WriteText(root / "d/no-usage.jsonl", "{\"type\":\"user\"}\n");
  EXPECT_FALSE(a.ContextUsage(SessionRef{"claude-code", "", root / "d/no-usage.jsonl"}).Ok);
}

TEST(Codex, DiscoveryTranscriptAndContext) {
  codex::Adapter a;
  a.SessionsRoot = Fixtures("codex/sessions");
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  EXPECT_EQ(Refs(*found),
            (std::vector<std::string>{"01a27780-8495-74e3-b407-f734e4356e6d", "rollout-2026-12-16T08-00-00-nometa"}));
  const auto& real = (*found)[0];
  EXPECT_EQ(real.Dir, "/home/dev/project");
  EXPECT_EQ(real.Title, "call the echo tool");
  EXPECT_EQ(real.StartedAt, Ms("2026-12-15T02:20:41.202Z"));
  EXPECT_EQ(real.UpdatedAt, Ms("2026-12-15T02:20:41.436Z"));
  const auto& nometa = (*found)[1];
  // The injected "<" message is passed over; the title is the first line cut at 120 bytes.
  EXPECT_EQ(nometa.Title, std::string("Refactor the parser so that it handles every awkward case we found in production last week, including the truncated line"));
  EXPECT_EQ(nometa.Title.size(), 120u);
  EXPECT_EQ(nometa.Dir, "");

  auto t = a.ReadTranscript(SessionRef{"codex", "", real.Path});
  ASSERT_TRUE(t.status);
  ASSERT_EQ(t.Value.size(), 2u);
  EXPECT_EQ(t.Value[0].Role, "user");
  EXPECT_EQ(t.Value[0].Content, "call the echo tool");
  EXPECT_EQ(t.Value[1].Role, "assistant");
  EXPECT_EQ(t.Value[1].Content, "FINAL | tool said: Wall time: 0.0152 seconds\nOutput:echo: n1452330156");
  EXPECT_EQ(t.Value[1].CreatedAt, Ms("2026-12-15T02:20:41.425Z"));

  auto ctx = a.ContextUsage(SessionRef{"codex", "", real.Path});
  EXPECT_TRUE(ctx.Ok);
  EXPECT_EQ(ctx.Used, 15);
  EXPECT_EQ(ctx.Limit, 258400);
  auto no_window = a.ContextUsage(SessionRef{"codex", "", nometa.Path});
  EXPECT_EQ(no_window.Used, 120);
  EXPECT_EQ(no_window.Limit, 256000);
  EXPECT_FALSE(a.ContextUsage(SessionRef{"codex", "launched-by-us", ""}).Ok);
}

TEST(Gemini, DiscoveryOfProjectFolders) {
  TempDir tmp;
  CopyTree(Fixtures("gemini/tmp"), tmp.path);
  SetMtime(tmp / "bare", Ms("2026-12-14T00:00:00Z"));
  gemini::Adapter a;
  a.TmpRoot = tmp.path;
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  EXPECT_EQ(Refs(*found), (std::vector<std::string>{"bare", "checkpointed", "logonly", "project"}));
  const auto& bare = (*found)[0];
  EXPECT_EQ(bare.Title, "bare-project");  // base name of .project_root's folder
  EXPECT_EQ(bare.Dir, "/home/dev/bare-project");
  EXPECT_EQ(bare.UpdatedAt, Ms("2026-12-14T00:00:00Z"));  // the folder's modification time
  const auto& logonly = (*found)[2];
  EXPECT_EQ(logonly.Title, "A first message that is definitely longer than eighty bytes, so the title is cut");
  EXPECT_EQ(logonly.Title.size(), 80u);
  EXPECT_EQ(logonly.StartedAt, Ms("2026-12-15T10:00:00Z"));
  EXPECT_EQ(logonly.UpdatedAt, Ms("2026-12-15T10:00:02Z"));
  EXPECT_EQ((*found)[3].Title, "call the echo tool");
  EXPECT_EQ((*found)[3].Dir, "/home/dev/project");

  // Without logs.json the conversation log's header gives the start time.
  sfs::remove(tmp / "project/logs.json");
  auto again = a.DiscoverSessions(0);
  EXPECT_EQ((*again)[3].StartedAt, Ms("2026-12-15T02:20:46.404Z"));
  EXPECT_EQ((*again)[3].Title, "project");

  SetMtime(tmp / "checkpointed", Ms("2030-01-01T00:00:00Z"));
  auto since = a.DiscoverSessions(Ms("2029-01-01T00:00:00Z"));
  EXPECT_EQ(Refs(*since), std::vector<std::string>{"checkpointed"});
  a.TmpRoot = tmp / "missing";
  EXPECT_TRUE(a.DiscoverSessions(0)->empty());
}

TEST(Gemini, TranscriptsFromHistoryConversationLogAndLog) {
  TempDir tmp;
  CopyTree(Fixtures("gemini/tmp"), tmp.path);
  SetMtime(tmp / "checkpointed/chats/old.json", 1000);
  SetMtime(tmp / "checkpointed/checkpoints/cp.json", 2000);
  gemini::Adapter a;
  auto read = [&](const std::string& dir) { return a.ReadTranscript(SessionRef{"gemini", dir, tmp / dir}); };

  auto cp = read("checkpointed");  // the newest history file is in checkpoints
  ASSERT_TRUE(cp.status);
  ASSERT_EQ(cp.Value.size(), 2u);
  EXPECT_EQ(cp.Value[0].Role, "user");
  EXPECT_EQ(cp.Value[0].Content, "question\nmore");
  EXPECT_EQ(cp.Value[1].Role, "assistant");
  EXPECT_EQ(cp.Value[1].Content, "answer");

  auto chat = read("project");  // the current conversation log format
  ASSERT_TRUE(chat.status);
  ASSERT_EQ(chat.Value.size(), 3u);
  EXPECT_EQ(chat.Value[0].Content.rfind("<session_context>", 0), 0u);
  EXPECT_EQ(chat.Value[1].Role, "user");
  EXPECT_EQ(chat.Value[1].Content, "call the echo tool");
  EXPECT_EQ(chat.Value[1].CreatedAt, Ms("2026-12-15T02:20:46.666Z"));
  EXPECT_EQ(chat.Value[2].Role, "assistant");
  EXPECT_EQ(chat.Value[2].Content, "FINAL | tool said: <untrusted_context>\necho: n261429108\n</untrusted_context>");
  EXPECT_EQ(chat.Value[2].TokensIn, 10);

  auto log = read("logonly");  // no history at all: the log, in messageId order, all "user"
  ASSERT_TRUE(log.status);
  ASSERT_EQ(log.Value.size(), 3u);
  EXPECT_EQ(log.Value[1].Content, "   ");  // blank messages are kept here
  EXPECT_EQ(log.Value[1].CreatedAt, 0);
  EXPECT_EQ(log.Value[2].Content, "second");
  for (auto& e : log.Value) EXPECT_EQ(e.Role, "user");

  EXPECT_TRUE(read("bare").Value.empty());
  auto no_path = a.ReadTranscript(SessionRef{"gemini", "x", ""});
  ASSERT_FALSE(no_path.status);
  EXPECT_TRUE(no_path.status.error().Is(ErrorKind::NotSupported));
  EXPECT_EQ(no_path.status.error().Text(), "adapter: não suportado");
}

namespace {
std::string MakeDb(const TempDir& dir) {
  std::string path = dir / "opencode.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, ReadText(Fixtures("opencode/awkward.sql")).c_str(), nullptr, nullptr, &err), SQLITE_OK)
      << (err ? err : "");
  sqlite3_close(db);
  return path;
}
}  // namespace

TEST(Opencode, ReadsTheProgramsDatabase) {
  opencode::Adapter a;
  a.DBPath = Fixtures("opencode/opencode.db");
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Title, "FINAL");
  EXPECT_EQ((*found)[0].Dir, "/home/dev/project");
  EXPECT_EQ((*found)[0].StartedAt, 1797301254678);
  auto t = a.ReadTranscript(SessionRef{"opencode", (*found)[0].ExternalRef, ""});
  ASSERT_TRUE(t.status);
  ASSERT_GE(t.Value.size(), 2u);
  EXPECT_EQ(t.Value[0].Role, "user");
  EXPECT_EQ(t.Value[0].Content, "call the echo tool");
  EXPECT_EQ(t.Value.back().Role, "assistant");
  EXPECT_EQ(t.Value.back().TokensIn, 10);
}

TEST(Opencode, AwkwardRowsSinceAndProgress) {
  TempDir dir;
  opencode::Adapter a;
  a.DBPath = MakeDb(dir);
  std::vector<std::pair<int, int>> calls;
  auto found = a.DiscoverSessionsProgress(0, [&](int d, int t) { calls.emplace_back(d, t); });
  ASSERT_TRUE(found);
  // Newest first; our own headless run is left out; a null title stays empty.
  EXPECT_EQ(Refs(*found), (std::vector<std::string>{"ses_null", "ses_quiet"}));
  EXPECT_EQ((*found)[0].Title, "");
  EXPECT_EQ((*found)[0].Dir, "");
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 2}, {2, 2}}));
  EXPECT_EQ(Refs(*a.DiscoverSessions(4000)), std::vector<std::string>{"ses_null"});

  auto t = a.ReadTranscript(SessionRef{"opencode", "ses_null", ""});
  ASSERT_TRUE(t.status);
  ASSERT_EQ(t.Value.size(), 2u);
  EXPECT_EQ(t.Value[0].Content, "hello there");
  EXPECT_EQ(t.Value[0].CreatedAt, 10);
  EXPECT_EQ(t.Value[1].Content, "thinking first\nthen answering");
  EXPECT_EQ(t.Value[1].TokensIn, 11);
  EXPECT_EQ(t.Value[1].TokensOut, 7);
}

TEST(Opencode, SessionsStillInTheWriteAheadLogAreRead) {
  TempDir dir;
  opencode::Adapter a;
  a.DBPath = MakeDb(dir);
  // The program keeps its database in WAL mode and has not checkpointed the
  // newest session yet: it lives only in the -wal file while the program runs.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(a.DBPath.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "INSERT INTO session VALUES ('ses_wal', '/w', 'only in the log', 1000, 9000);"
                         "INSERT INTO message VALUES ('w1', 'ses_wal', 10, '{\"role\":\"user\"}');"
                         "INSERT INTO part VALUES ('wp1', 'w1', '{\"type\":\"text\",\"text\":\"fresh\"}');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_GT(sfs::file_size(a.DBPath + "-wal"), 0u);
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(Refs(*found), (std::vector<std::string>{"ses_wal", "ses_null", "ses_quiet"}));
  auto t = a.ReadTranscript(SessionRef{"opencode", "ses_wal", ""});
  ASSERT_TRUE(t.status);
  ASSERT_EQ(t.Value.size(), 1u);
  EXPECT_EQ(t.Value[0].Content, "fresh");
  sqlite3_close(writer);
}

TEST(Opencode, LockedMissingAndMalformedDatabases) {
  TempDir dir;
  opencode::Adapter a;
  a.DBPath = MakeDb(dir);
  // The program holds a write lock: reading still works, and nothing is written.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(a.DBPath.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE session SET title='x' WHERE id='ses_quiet';", nullptr, nullptr, nullptr), SQLITE_OK);
  auto locked = a.DiscoverSessions(0);
  EXPECT_TRUE(locked) << (locked ? "" : locked.error().Text());
  sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(writer);

  // No database yet (opencode never used): no sessions, and none is created.
  a.DBPath = dir / "missing.db";
  auto none = a.DiscoverSessions(0);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(sfs::exists(dir / "missing.db"));
  EXPECT_FALSE(a.ReadTranscript(SessionRef{"opencode", "x", ""}).status);

  WriteText(dir / "garbage.db", std::string(8192, 'g'));
  a.DBPath = dir / "garbage.db";
  EXPECT_FALSE(a.DiscoverSessions(0));
  EXPECT_FALSE(a.ReadTranscript(SessionRef{"opencode", "x", ""}).status);

  WriteText(dir / "empty.db", "");
  a.DBPath = dir / "empty.db";  // no tables
  EXPECT_FALSE(a.DiscoverSessions(0));
}

TEST(Pi, DiscoveryAndTranscripts) {
  TempDir tmp;
  CopyTree(Fixtures("pi/sessions"), tmp.path);
  pidev::Adapter a;
  a.SessionsRoot = tmp.path;
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  // The file whose first line is not a header is not a session.
  EXPECT_EQ(Refs(*found), (std::vector<std::string>{"pi-title", "01a27780-d46c-7290-a0c9-5a494e56ee74"}));
  const auto& titled = (*found)[0];
  EXPECT_EQ(titled.Title, std::string("ÁéÍõÚçÃêÔàÁéÍõÚçÃêÔàÁéÍõÚçÃêÔàÁéÍõÚçÃêÔàÁéÍõÚçÃêÔàÁéÍõÚçÃêÔàÁéÍõÚçÃêÔàÁéÍõÚçÃêÔà"));
  EXPECT_EQ(titled.Dir, "/home/dev/other");
  EXPECT_EQ(titled.StartedAt, Ms("2026-12-15T03:00:00.000Z"));
  struct stat st {};
  ::stat(titled.Path.c_str(), &st);
  EXPECT_EQ(titled.UpdatedAt, st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
  EXPECT_EQ((*found)[1].Title, "hello n3131316342");

  auto t = a.ReadTranscript(SessionRef{"pidev", "", titled.Path});
  ASSERT_TRUE(t.status);
  ASSERT_EQ(t.Value.size(), 3u);
  EXPECT_EQ(t.Value[0].Role, "user");
  EXPECT_EQ(t.Value[0].Content.substr(0, 2), "  ");  // untrimmed
  EXPECT_EQ(t.Value[1].Role, "toolResult");
  EXPECT_EQ(t.Value[1].Kind, "toolResult");
  EXPECT_EQ(t.Value[2].Content, "line one\nline two");
  EXPECT_EQ(t.Value[2].Kind, "assistant");
  EXPECT_EQ(t.Value[2].TokensIn, 12);
  EXPECT_EQ(t.Value[2].TokensOut, 4);

  SetMtime(titled.Path, 1000);
  EXPECT_EQ(Refs(*a.DiscoverSessions(2000)), std::vector<std::string>{"01a27780-d46c-7290-a0c9-5a494e56ee74"});
}

TEST(MetaSession, RecognisesOurOwnPrompts) {
  const std::string pad(990, 'x');
  const std::pair<std::string, bool> cases[] = {
      {"Você é um destilador de conhecimento. Leia.", true},
      {"Contexto\nVocê organiza um histórico de sessões de codificação em projetos. ...", true},
      {pad + "Você é um destilador de conhecimento.", false},  // beyond the first 1000 bytes
      {"Voce e um destilador de conhecimento.", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(metasession::IsKelvraMeta(text), want) << text.substr(0, 40);
}
