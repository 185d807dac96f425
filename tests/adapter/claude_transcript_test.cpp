// Claude Code: discovery, transcripts (messages, reasoning, tool calls and
// results, usage counted once per model message) and headless runs, on the
// files the real program wrote, small files with the awkward cases and the
// fake program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>

#include "adapter/claudecode/claudecode.h"
#include "adapter/transcript_table.h"
#include "core/rfc3339.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;

namespace {
const std::string kClaudeID = "b693caf5-b684-493e-adfa-072650734236";
const std::string kReal = "claude/projects/-home-dev-project/" + kClaudeID + ".jsonl";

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

std::vector<TranscriptEvent> Read(const std::string& path) {
  auto t = claudecode::Adapter().ReadTranscript(SessionRef{"claude-code", "", path});
  EXPECT_TRUE(t.status) << path << ": " << t.status.error().Text();
  return t.Value;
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
  EXPECT_EQ(real->Title, "");  // the program gave it no title; never the identifier
  EXPECT_EQ(real->Path, Fixtures(kReal));
  EXPECT_GT(real->StartedAt, 0);
  EXPECT_GE(real->UpdatedAt, real->StartedAt);

  const auto* untitled = Find(*found, "untitled");
  EXPECT_EQ(untitled->Title, "no session id in this file");  // an older version's summary line
  EXPECT_EQ(untitled->Dir, "/home/dev/other");
  EXPECT_EQ(untitled->StartedAt, Ms("2026-12-15T08:00:00.500Z"));
  EXPECT_EQ(untitled->UpdatedAt, Ms("2026-12-15T08:00:04Z"));  // broken and truncated lines do not count

  // A missing root is no error.
  a.ProjectsRoot = Fixtures("claude/none");
  ASSERT_TRUE(a.DiscoverSessions(0));
  EXPECT_TRUE(a.DiscoverSessions(0)->empty());
}

// The program's own title: the one the user gave (/rename) before the one
// it made up, before an older version's summary; the last of each kind; a
// blank one is none.
TEST(ClaudeCode, TheProgramsOwnTitle) {
  const std::string custom = R"({"type":"custom-title","customTitle":"Meu título","sessionId":"s"})"
                             "\n";
  const std::string ai = R"({"type":"ai-title","title":"Fix the parser","sessionId":"s"})"
                         "\n";
  const std::string ai_later = R"({"type":"ai-title","title":"Fix the lexer","sessionId":"s"})"
                               "\n";
  const std::string ai_blank = R"({"type":"ai-title","title":"  ","sessionId":"s"})"
                               "\n";
  const std::string summary = R"({"type":"summary","summary":"Parser work","leafUuid":"u"})"
                              "\n";
  const std::string user = R"({"type":"user","sessionId":"s","message":{"role":"user","content":"hello"}})"
                           "\n";
  const std::string not_title = R"({"type":"user","sessionId":"s","title":"a member of another line","summary":"x"})"
                                "\n";
  struct Case {
    std::string file, want;
  };
  const Case cases[] = {
      {user, ""},
      {not_title + user, ""},
      {summary + user, "Parser work"},
      {summary + user + ai, "Fix the parser"},
      {ai + user + ai_later + ai_blank, "Fix the lexer"},
      {ai + custom + ai_later + summary, "Meu título"},
  };
  for (const auto& c : cases) {
    TempDir root;
    WriteText(root / "p/s.jsonl", c.file);
    claudecode::Adapter a;
    a.ProjectsRoot = root.path;
    auto found = a.DiscoverSessions(0);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u) << c.file;
    EXPECT_EQ((*found)[0].Title, c.want) << c.file;
    EXPECT_EQ((*found)[0].ExternalRef, "s");
  }
}

TEST(ClaudeCode, SinceAndProgress) {
  TempDir root;
  claudecode::Adapter a;
  a.ProjectsRoot = root.path;
  for (int i = 0; i < 120; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "p%d/s%03d.jsonl", i % 3, i);
    WriteText(root / name, "{\"type\":\"ai-title\",\"title\":\"first\"}\n");
    SetMtime(root / name, i < 100 ? 1000 : 5000);
  }
  std::vector<std::pair<int, int>> calls;
  auto all = a.DiscoverSessionsProgress(0, [&](int done, int total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 120u);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 120}, {50, 120}, {100, 120}, {120, 120}}));
  auto recent = a.DiscoverSessions(5000);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->size(), 20u);
}

// Each fixture's events in order and its usage, each model message counted
// once however many lines the program wrote it over.
TEST(ClaudeCode, TranscriptOfEachFixture) {
  struct Case {
    std::string file;
    std::vector<WantEvent> events;
    Usage usage;
  };
  const Case cases[] = {
      // The real program's session: the deferred tool is looked up, then
      // called; its internal lines (request copies, snapshots) are no events.
      {kReal,
       {{"user", "text", "", false, "call the echo tool"},
        {"assistant", "tool_call", "ToolSearch", false, R"({"query":"select:mcp__x__echo","max_results":5})"},
        {"tool", "tool_result", "ToolSearch", false, R"({"type":"tool_reference","tool_name":"mcp__x__echo"})"},
        {"assistant", "tool_call", "mcp__x__echo", false, R"({"text":"n637230894"})"},
        {"tool", "tool_result", "mcp__x__echo", false, "echo: n637230894"},
        {"assistant", "text", "", false, "FINAL | tool said: echo: n637230894"}},
       {30, 15, 0, 0}},
      // Awkward lines: a lone surrogate half, reasoning, text and a call in
      // one message, a blank message, an attachment, broken lines.
      {"claude/projects/-home-dev-other/untitled.jsonl",
       {{"user", "text", "", false, "first question \xEF\xBF\xBD"},
        {"assistant", "thinking", "", false, "pondering"},
        {"assistant", "text", "", false, "answer"},
        {"assistant", "tool_call", "Bash", false, "{}"},
        {"tool", "tool_result", "Bash", false, "done"},
        {"system", "text", "", false, "compacted"}},
       {7, 3, 0, 0}},
      // One message over several lines (one per block, each with the usage
      // so far), a failed command, results answering calls in another
      // order, an unknown call, a synthetic error note.
      {"claude/transcripts/split.jsonl",
       {{"user", "text", "", false, "list the folder"},
        {"assistant", "thinking", "", false, "I should run ls."},
        {"assistant", "text", "", false, "Running ls."},
        {"assistant", "tool_call", "Bash", false, R"({"command":"ls /nope","description":"List"})"},
        {"tool", "tool_result", "Bash", true, "ls: cannot access '/nope': No such file or directory"},
        {"assistant", "tool_call", "mcp__x__echo", false, R"({"text":"hi"})"},
        {"assistant", "tool_call", "Read", false, R"({"file_path":"/home/dev/split/a.txt"})"},
        {"tool", "tool_result", "Read", false, "line one\nline two"},
        {"tool", "tool_result", "mcp__x__echo", false, "echo: hi\n{\"type\":\"image\",\"source\":{"},
        {"tool", "tool_result", "", false, "orphan"},
        {"assistant", "text", "", false, "API Error: Connection refused"},
        {"assistant", "text", "", false, "Done: the folder does not exist."}},
       {108, 64, 6300, 70}},
  };
  for (const auto& c : cases) {
    auto events = Read(Fixtures(c.file));
    ExpectEvents(events, c.events, c.file);
    EXPECT_EQ(SumUsage(events), c.usage) << c.file;
    ExpectCallShapes(events, c.events, c.file);
  }

  // The split message in detail: its usage on its first event, each later
  // line adding only its increase (a lower count adds nothing).
  auto split = Read(Fixtures("claude/transcripts/split.jsonl"));
  ASSERT_EQ(split.size(), 12u);
  struct Tokens {
    int64_t in, out, cache_read, cache_write;
    const char* model;
  };
  const Tokens want[] = {
      {0, 0, 0, 0, ""},  // the user
      {100, 10, 2000, 50, "claude-opus-4-8"},
      {0, 20, 0, 0, "claude-opus-4-8"},
      {0, 15, 0, 0, "claude-opus-4-8"},
      {0, 0, 0, 0, ""},  // the result
      {5, 7, 2100, 0, "claude-opus-4-8"},
      {0, 0, 0, 0, "claude-opus-4-8"},  // same message, same line
      {0, 0, 0, 0, ""},
      {0, 0, 0, 0, ""},
      {0, 0, 0, 0, ""},
      {0, 0, 0, 0, ""},  // the program's own note: no model, no usage
      {3, 12, 2200, 20, "claude-sonnet-4-6"},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(split[i].TokensIn, want[i].in) << i;
    EXPECT_EQ(split[i].TokensOut, want[i].out) << i;
    EXPECT_EQ(split[i].CacheRead, want[i].cache_read) << i;
    EXPECT_EQ(split[i].CacheWrite, want[i].cache_write) << i;
    EXPECT_EQ(split[i].Model, want[i].model) << i;
  }
  EXPECT_EQ(split[3].CallID, "toolu_1");
  EXPECT_EQ(split[4].CallID, "toolu_1");
  EXPECT_EQ(split[7].CallID, "toolu_3");
  EXPECT_EQ(split[8].CallID, "toolu_2");
  EXPECT_EQ(split[1].CreatedAt, Ms("2026-12-15T08:00:01Z"));
  EXPECT_EQ(split[8].CreatedAt, Ms("2026-12-15T08:00:06Z"));

  auto missing = claudecode::Adapter().ReadTranscript(SessionRef{"claude-code", "", "/nonexistent/x.jsonl"});
  EXPECT_FALSE(missing.status);
}

// A tool's long input and long result keep their head and tail around a
// note of what was left out.
TEST(ClaudeCode, LongToolInputsAndResultsAreClipped) {
  TempDir dir;
  const std::string head(kToolTextKeep, 'h'), middle(100000, 'm'), tail(kToolTextKeep, 't');
  const std::string path = dir / "p/long.jsonl";
  WriteText(
      path,
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Write","input":{"content":")" +
          head + middle + tail +
          R"("}}]}})"
          "\n" +
          R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":")" +
          head + middle + R"("},{"type":"text","text":")" + tail +
          R"("}]}]}})"
          "\n");
  auto events = Read(path);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_LT(e.Content.size(), 2 * kToolTextKeep + 64) << e.Kind;
    EXPECT_NE(e.Content.find(" bytes omitidos "), std::string::npos) << e.Kind;
    EXPECT_EQ(e.Content.find("mmmm"), std::string::npos) << e.Kind;  // the middle is what went
  }
  EXPECT_EQ(events[0].Content.substr(0, 14), R"({"content":"hh)");
  EXPECT_EQ(events[0].Content.substr(events[0].Content.size() - 12), R"(tttttttttt"})");
  EXPECT_EQ(events[1].Content.substr(0, kToolTextKeep), head);
  EXPECT_EQ(events[1].Content.substr(events[1].Content.size() - kToolTextKeep), tail);
  EXPECT_EQ(events[1].Tool, "Write");
}

TEST(ClaudeCode, LinesAboveTheCap) {
  TempDir root;
  claudecode::Adapter a;
  a.ProjectsRoot = root.path;
  const std::string path = root / "p/big.jsonl";
  // A 3 MiB line (over the initial buffer) is read; a line over 16 MiB ends
  // the reading with what came before it.
  WriteText(path, R"({"type":"user","sessionId":"big","message":{"role":"user","content":"before"}})"
                  "\n" +
                      BigLine(3 << 20) + BigLine((16 << 20) + 10) +
                      R"({"type":"user","message":{"role":"user","content":"after"}})"
                      "\n");
  auto t = a.ReadTranscript(SessionRef{"claude-code", "big", path});
  EXPECT_FALSE(t.status);
  ASSERT_EQ(t.Value.size(), 2u);
  EXPECT_EQ(t.Value[0].Content, "before");
  EXPECT_EQ(t.Value[1].Content.size(), (3u << 20) - 54);
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].ExternalRef, "big");
  EXPECT_EQ((*found)[0].Title, "");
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
            R"("title":"Fix the parser \ud83d once and for all, with a title long enough to need the heap"})"
            "\n");
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].ExternalRef, "id-" + cut);
  EXPECT_EQ((*found)[0].Dir, "/home/dev/a longer folder name " + cut);
  EXPECT_EQ((*found)[0].Title,
            "Fix the parser " + cut + " once and for all, with a title long enough to need the heap");
}

// Many content blocks of one message cut mid surrogate pair: none is lost,
// in the text, the reasoning and a tool's result alike.
TEST(ClaudeCode, ManyBlocksWithLoneSurrogates) {
  TempDir root;
  const std::string path = root / "p/many.jsonl";
  std::string blocks, thoughts, want;
  for (int i = 0; i < 12; ++i) {
    blocks += std::string(i ? "," : "") + R"({"type":"text","text":"block )" + std::to_string(i) + R"( \ud83d"})";
    thoughts += R"(,{"type":"thinking","thinking":"thought )" + std::to_string(i) + R"( \ud83d"})";
    want += std::string(i ? "\n" : "") + "block " + std::to_string(i) + " \xEF\xBF\xBD";
  }
  WriteText(
      path,
      R"({"type":"assistant","message":{"role":"assistant","content":[)" + blocks + thoughts + "]}}\n" +
          R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"x","content":"out \ud83d"}]}})"
          "\n");
  auto t = Read(path);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].Kind, "thinking");
  EXPECT_EQ(t[0].Content.substr(0, 13), "thought 0 \xEF\xBF\xBD");
  EXPECT_EQ(t[1].Content, want);
  EXPECT_EQ(t[2].Content, "out \xEF\xBF\xBD");
}

// A null `message` is no message: the line's other members still count.
TEST(ClaudeCode, NullMessageLineStillGivesIdentifierDirectoryAndTimes) {
  TempDir root;
  claudecode::Adapter a;
  a.ProjectsRoot = root.path;
  WriteText(
      root / "p/file.jsonl",
      R"({"type":"user","sessionId":"sid-null","cwd":"/home/dev/n","message":null,"timestamp":"2026-12-15T08:00:00Z"})"
      "\n"
      R"({"type":"user","message":{"role":"user","content":"hi"},"timestamp":"2026-12-15T08:00:01Z"})"
      "\n");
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
  WriteText(
      root / "b-proj/sid-9.jsonl",
      R"({"type":"assistant","message":{"usage":{"input_tokens":1,"output_tokens":1}}})"
      "\n"
      R"({"type":"assistant","message":{"usage":{"input_tokens":1000,"cache_creation_input_tokens":200,"cache_read_input_tokens":30000,"output_tokens":500}}})"
      "\n"
      R"({"type":"user","message":{"content":"no usage here"}})"
      "\n"
      "{broken\n");
  WriteText(root / "c-proj/sid-9.jsonl", R"({"message":{"usage":{"input_tokens":5}}})"
                                         "\n");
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

TEST(ClaudeCode, WatchesItsProjectsFolder) {
  claudecode::Adapter a;
  a.ProjectsRoot = "/home/dev/.claude/projects";
  auto roots = a.WatchRoots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].Dir, "/home/dev/.claude/projects");
  EXPECT_EQ(roots[0].Suffixes, std::vector<std::string>{".jsonl"});
  EXPECT_TRUE(roots[0].Recursive);
  EXPECT_EQ(claudecode::Adapter().WatchRoots()[0].Dir, claudecode::Adapter().ProjectsRootOrDefault());
}

// A failed model call is reported in the result object, whatever the exit
// status: its text is the error.
TEST(ClaudeHeadless, ErrorsInTheResultObject) {
  struct Case {
    std::string output, want;
  };
  const Case cases[] = {
      // The real program's shape with the model unreachable (cut down): exit status 1.
      {R"x({"type":"result","subtype":"success","is_error":true,"api_error":"connection_failed","result":"API Error: Connection refused — a firewall or proxy may be blocking it (ECONNREFUSED)","session_id":"0a8c1d2e"})x",
       "API Error: Connection refused — a firewall or proxy may be blocking it (ECONNREFUSED)"},
      {R"([{"type":"system","subtype":"init"},{"type":"result","is_error":true,"result":" limite de uso \n"}])",
       "limite de uso"},
      {R"({"type":"result","subtype":"error_during_execution","is_error":true,"errors":["", "o processo caiu"]})",
       "o processo caiu"},
      {R"({"type":"result","subtype":"error_max_turns","is_error":true})", "claude falhou: error_max_turns"},
      {R"({"type":"result","is_error":true,"result":""})", "claude falhou sem dizer por quê"},
      {R"({"type":"result","subtype":"success","is_error":false,"result":"fine"})", ""},
      {R"({"type":"assistant","is_error":true,"result":"not the result object"})", ""},
      {R"({"type":"result","is_error":"yes","result":"not a flag"})", ""},
      {"API Error in plain text", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(claudecode::ExtractError(c.output), c.want) << c.output;
}

// Through the fake program: the run's own session id is passed and its
// session stored under it; a failing model fails the run with the
// program's own message, its session still reported.
TEST(ClaudeHeadless, SessionIDAndFailuresThroughTheProgram) {
  TempDir record, home, work;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("HOME", home.path);
  env.Unset("CLAUDE_CONFIG_DIR");
  claudecode::Adapter a;
  const std::string id = "0a8c1d2e-0000-4000-8000-0000000000aa";
  std::vector<std::string> reported;
  HeadlessOpts opts;
  opts.WorkingDir = work.path;
  opts.SessionID = id;
  opts.OnSessionID = [&](const std::string& s) { reported.push_back(s); };

  env.Set("FAKE_SESSION_ID", "not-this-one");  // what the program says without --session-id
  env.Set("FAKE_TOOL", "mcp__x__echo");
  env.Set("FAKE_TOOL_INPUT", R"({"text": "n1"})");
  env.Set("FAKE_TOOL_OUTPUT", "echo: n1");
  env.Set("FAKE_ANSWER", "FINAL");
  auto ok = a.RunHeadless({}, "call the echo tool", opts);
  ASSERT_TRUE(ok.status) << ok.status.error().Text();
  EXPECT_EQ(ok.Value, "FINAL");
  auto args = ReadList(record / "claude.args");
  EXPECT_EQ(args, (std::vector<std::string>{"-p", "--output-format", "json", "--session-id", id}));
  EXPECT_EQ(reported, std::vector<std::string>{id});

  // The session the program stored under that id reads back whole.
  std::string slug = work.path;
  for (char& ch : slug)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
  const std::string stored = home / (".claude/projects/" + slug + "/" + id + ".jsonl");
  ExpectEvents(Read(stored),
               {{"user", "text", "", false, "call the echo tool"},
                {"assistant", "tool_call", "mcp__x__echo", false, R"({"text":"n1"})"},
                {"tool", "tool_result", "mcp__x__echo", false, "echo: n1"},
                {"assistant", "text", "", false, "FINAL"}},
               stored);
  EXPECT_EQ(SumUsage(Read(stored)), (Usage{20, 10, 0, 0}));

  // The model fails: exit status 1 with the error in the result object.
  env.Set("FAKE_ANSWER_CMD", "echo 'limite de uso excedido'; exit 2");
  reported.clear();
  auto failed = a.RunHeadless({}, "p", opts);
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().Text(), "limite de uso excedido");
  EXPECT_NE(failed.Value.find("\"is_error\":true"), std::string::npos) << failed.Value;
  EXPECT_EQ(reported, std::vector<std::string>{id});
  auto note = Read(stored);
  ASSERT_FALSE(note.empty());
  EXPECT_EQ(note.back().Content, "limite de uso excedido");  // the program's note, no model's reply
  EXPECT_EQ(note.back().Model, "");

  // Without an id of ours the program names its own; a plain exit failure
  // keeps its status.
  env.Unset("FAKE_ANSWER_CMD");
  env.Set("FAKE_EXIT", "3");
  reported.clear();
  HeadlessOpts own;
  own.OnSessionID = opts.OnSessionID;
  auto plain = a.RunHeadless({}, "p", own);
  ASSERT_FALSE(plain.status);
  EXPECT_EQ(plain.status.error().Text(), "exit status 3");
  EXPECT_EQ(ReadList(record / "claude.args"), (std::vector<std::string>{"-p", "--output-format", "json"}));
  EXPECT_EQ(reported, std::vector<std::string>{"not-this-one"});
}
