// Codex: discovery, transcripts (messages, reasoning, tool calls and their
// outputs, usage from the running token counts) and headless runs, on the
// files the real program wrote, small files with the awkward cases and the
// fake program.
#include <gtest/gtest.h>

#include "adapter/codex/codex.h"
#include "adapter/transcript_table.h"
#include "core/rfc3339.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;

namespace {
const std::string kRealRef = "01a27780-8495-74e3-b407-f734e4356e6d";
const std::string kReal = "codex/sessions/2026/12/15/rollout-2026-12-15T02-20-40-" + kRealRef + ".jsonl";
const std::string kNoMeta = "codex/sessions/2026/12/16/rollout-2026-12-16T08-00-00-nometa.jsonl";

int64_t Ms(const char* rfc3339) { return *ParseRFC3339Ms(rfc3339); }

std::vector<std::string> Refs(const std::vector<ExternalSession>& ss) {
  std::vector<std::string> out;
  for (auto& s : ss) out.push_back(s.ExternalRef);
  return out;
}

std::vector<TranscriptEvent> Read(const std::string& path) {
  auto t = codex::Adapter().ReadTranscript(SessionRef{"codex", "", path});
  EXPECT_TRUE(t.status) << path << ": " << t.status.error().Text();
  return t.Value;
}
}  // namespace

TEST(Codex, DiscoveryAndContext) {
  codex::Adapter a;
  a.SessionsRoot = Fixtures("codex/sessions");
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  EXPECT_EQ(Refs(*found), (std::vector<std::string>{kRealRef, "rollout-2026-12-16T08-00-00-nometa"}));
  const auto& real = (*found)[0];
  EXPECT_EQ(real.Dir, "/home/dev/project");
  EXPECT_EQ(real.Title, "");  // no thread name kept: the import takes the user's first words
  EXPECT_EQ(real.StartedAt, Ms("2026-12-15T02:20:41.202Z"));
  EXPECT_EQ(real.UpdatedAt, Ms("2026-12-15T02:20:41.436Z"));
  const auto& nometa = (*found)[1];
  EXPECT_EQ(nometa.Title, "");
  EXPECT_EQ(nometa.Dir, "");

  auto ctx = a.ContextUsage(SessionRef{"codex", "", real.Path});
  EXPECT_TRUE(ctx.Ok);
  EXPECT_EQ(ctx.Used, 15);
  EXPECT_EQ(ctx.Limit, 258400);
  auto no_window = a.ContextUsage(SessionRef{"codex", "", nometa.Path});
  EXPECT_EQ(no_window.Used, 120);
  EXPECT_EQ(no_window.Limit, 256000);
  EXPECT_FALSE(a.ContextUsage(SessionRef{"codex", "launched-by-us", ""}).Ok);
}

// The thread's name is the one the program keeps in session_index.jsonl
// beside its sessions folder (the TUI names a thread, /rename renames it):
// the last line for the thread counts, a blank name is none.
TEST(Codex, ThreadNamesFromTheSessionIndex) {
  TempDir home;
  CopyTree(Fixtures("codex/sessions"), home / "sessions");
  WriteText(home / "session_index.jsonl",
            R"({"id":")" + kRealRef +
                R"(","thread_name":"call the echo tool","updated_at":"2026-12-15T02:20:42Z"})"
                "\n"
                R"({"id":"other","thread_name":"not this one","updated_at":"2026-12-15T02:20:43Z"})"
                "\n"
                "not json\n"
                R"({"id":")" +
                kRealRef +
                R"(","thread_name":"Meu nome de thread","updated_at":"2026-12-15T02:21:00Z"})"
                "\n"
                R"({"id":"rollout-2026-12-16T08-00-00-nometa","thread_name":"  ","updated_at":"2026-12-15T02:21:00Z"})"
                "\n");
  codex::Adapter a;
  a.SessionsRoot = home / "sessions";
  EXPECT_EQ(a.SessionIndexPath(), home / "session_index.jsonl");
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].Title, "Meu nome de thread");
  EXPECT_EQ((*found)[1].Title, "");
  auto some = a.DiscoverInFiles({home / ("sessions/2026/12/15/rollout-2026-12-15T02-20-40-" + kRealRef + ".jsonl")});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ((*some)[0].Title, "Meu nome de thread");
}

// Each fixture's events in order and its usage: each token count's increase
// over the last goes to the model reply it counts.
TEST(Codex, TranscriptOfEachFixture) {
  struct Case {
    std::string file;
    std::vector<WantEvent> events;
    Usage usage;
  };
  const Case cases[] = {
      // The real program's session: an MCP tool called through its namespace.
      {kReal,
       {{"user", "text", "", false, "<environment_context>"},
        {"user", "text", "", false, "call the echo tool"},
        {"assistant", "tool_call", "mcp__x__echo", false, R"({"text":"n1452330156"})"},
        {"tool", "tool_result", "mcp__x__echo", false, "Wall time: 0.0152 seconds\nOutput:\necho: n1452330156"},
        {"assistant", "text", "", false, "FINAL | tool said: Wall time: 0.0152 seconds\nOutput:echo: n1452330156"}},
       {20, 10, 0, 0}},
      // Awkward lines: a payload that is no object, blocks that are not
      // text, developer notes, running totals without token kinds.
      {kNoMeta,
       {{"user", "text", "", false, "<environment_context>injected</environment_context>"},
        {"user", "text", "", false, "Refactor the parser"},
        {"assistant", "text", "", false, "Done."}},
       {0, 0, 0, 0}},
      // Every kind of tool item: a command that failed, a patch (free text
      // input, its output as JSON in a string), a local shell call whose
      // metadata says it failed, an MCP output with an image part, an output
      // for an unknown call that reports no success; reasoning; and a count
      // that starts again in the next turn.
      {"codex/transcripts/tools.jsonl",
       {{"user", "text", "", false, "<environment_context>"},
        {"user", "text", "", false, "fix the build"},
        {"assistant", "thinking", "", false, "**Looking around**"},
        {"assistant", "tool_call", "exec_command", false, R"({"cmd":"ls /nope"})"},
        {"tool", "tool_result", "exec_command", true,
         "Process exited with code 2\nOriginal token count: 9\nOutput:\nls: cannot access"},
        {"assistant", "tool_call", "apply_patch", false,
         R"("*** Begin Patch\n*** Add File: a.txt\n+hello world\n*** End Patch\n")"},
        {"tool", "tool_result", "apply_patch", false, "Success. Updated the following files:\nA a.txt\n"},
        {"assistant", "tool_call", "local_shell", false,
         R"({"type":"exec","command":["bash","-lc","make"],"timeout_ms":10000})"},
        {"tool", "tool_result", "local_shell", true, "make: *** No targets.  Stop.\n"},
        {"assistant", "tool_call", "mcp__x__echo", false, R"({"text":"hi"})"},
        {"tool", "tool_result", "mcp__x__echo", false,
         "echo: hi\n{\"type\":\"input_image\",\"image_url\":\"data:image/png;base64,iVBO\"}"},
        {"tool", "tool_result", "", true, "the server went away"},
        {"assistant", "text", "", false, "Done."},
        {"user", "text", "", false, "again"},
        {"assistant", "text", "", false, "Second answer."}},
       {780, 159, 2320, 100}},
  };
  for (const auto& c : cases) {
    auto events = Read(Fixtures(c.file));
    ExpectEvents(events, c.events, c.file);
    EXPECT_EQ(SumUsage(events), c.usage) << c.file;
    ExpectCallShapes(events, c.events, c.file);
  }

  auto real = Read(Fixtures(kReal));
  ASSERT_EQ(real.size(), 5u);
  EXPECT_EQ(real[2].CallID, "call_stubmxo2r5dc9");
  EXPECT_EQ(real[3].CallID, "call_stubmxo2r5dc9");
  EXPECT_EQ(real[2].Model, "stub-model");
  EXPECT_EQ(real[4].CreatedAt, Ms("2026-12-15T02:20:41.425Z"));
  EXPECT_EQ(real[2].TokensIn, 10);
  EXPECT_EQ(real[4].TokensOut, 5);

  // Where each count went: to the first assistant event of the reply it
  // counts (reasoning first), and a count with no reply before it to the
  // next one; the model of the turn on every assistant event.
  auto tools = Read(Fixtures("codex/transcripts/tools.jsonl"));
  ASSERT_EQ(tools.size(), 15u);
  struct Tokens {
    size_t at;
    int64_t in, out, cache_read, cache_write;
  };
  const Tokens want[] = {
      {2, 200, 50, 800, 0}, {5, 100, 30, 400, 100}, {7, 300, 40, 800, 0}, {12, 100, 30, 300, 0}, {14, 80, 9, 20, 0}};
  for (const auto& w : want) {
    EXPECT_EQ(tools[w.at].TokensIn, w.in) << w.at;
    EXPECT_EQ(tools[w.at].TokensOut, w.out) << w.at;
    EXPECT_EQ(tools[w.at].CacheRead, w.cache_read) << w.at;
    EXPECT_EQ(tools[w.at].CacheWrite, w.cache_write) << w.at;
  }
  for (size_t i : {2u, 3u, 5u, 7u, 9u, 12u}) EXPECT_EQ(tools[i].Model, "gpt-5.5") << i;
  EXPECT_EQ(tools[14].Model, "gpt-5.4");
  EXPECT_EQ(tools[9].TokensIn + tools[9].TokensOut, 0);  // counted with the reply before it

  EXPECT_FALSE(codex::Adapter().ReadTranscript(SessionRef{"codex", "", "/nonexistent/x.jsonl"}).status);
}

// A long output keeps its head and tail around a note of what was left out,
// and a reader that stops early gets no more events.
TEST(Codex, LongOutputsAreClippedAndStreamingStops) {
  TempDir dir;
  const std::string head(kToolTextKeep, 'h'), middle(100000, 'm'), tail(kToolTextKeep, 't');
  const std::string path = dir / "rollout-long.jsonl";
  WriteText(
      path,
      R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"cat big\"}","call_id":"c1"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"Process exited with code 0\nOutput:\n)" +
          head + middle + tail +
          R"("}})"
          "\n"
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5,"output_tokens":1}}}})"
          "\n"
          R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"big"}]}})"
          "\n");
  auto events = Read(path);
  ASSERT_EQ(events.size(), 3u);
  const auto& out = events[1];
  EXPECT_FALSE(out.IsError);
  EXPECT_LT(out.Content.size(), 2 * kToolTextKeep + 64);
  EXPECT_NE(out.Content.find(" bytes omitidos "), std::string::npos);
  EXPECT_EQ(out.Content.find("mmmm"), std::string::npos);
  EXPECT_EQ(out.Content.substr(out.Content.size() - kToolTextKeep), tail);
  EXPECT_EQ(events[0].TokensIn, 5);

  size_t calls = 0;
  auto st =
      codex::Adapter().StreamTranscript(SessionRef{"codex", "", path}, [&](TranscriptEvent&&) { return ++calls < 2; });
  EXPECT_TRUE(st);
  EXPECT_EQ(calls, 2u);
}

TEST(Codex, SessionsRootAndWatchRootFollowCodexHome) {
  EnvGuard env;
  env.Set("CODEX_HOME", "/srv/codex-home");
  EXPECT_EQ(codex::New().SessionsRoot, "/srv/codex-home/sessions");
  codex::Adapter bare;
  EXPECT_EQ(bare.SessionsRootOrDefault(), "/srv/codex-home/sessions");
  EXPECT_EQ(bare.SessionIndexPath(), "/srv/codex-home/session_index.jsonl");
  auto roots = bare.WatchRoots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].Dir, "/srv/codex-home/sessions");
  EXPECT_EQ(roots[0].Suffixes, std::vector<std::string>{".jsonl"});
  EXPECT_TRUE(roots[0].Recursive);

  env.Set("CODEX_HOME", "");
  env.Set("HOME", "/home/dev");
  EXPECT_EQ(codex::New().SessionsRoot, "/home/dev/.codex/sessions");
}

// What `exec --json` printed: the thread, the answer and why a turn failed
// (the real program's events with the model unreachable, cut down).
TEST(CodexHeadless, EventsOfARun) {
  auto failed = codex::ParseExecEvents(
      "{\"type\":\"thread.started\",\"thread_id\":\"01a2868e-4b1b\"}\n"
      "{\"type\":\"item.completed\",\"item\":{\"id\":\"item_0\",\"type\":\"error\",\"message\":\"Model metadata not "
      "found.\"}}\n"
      "{\"type\":\"turn.started\"}\n"
      "{\"type\":\"error\",\"message\":\"Reconnecting... 1/5\"}\n"
      "{\"type\":\"error\",\"message\":\"Connection failed: error sending request\"}\n"
      "{\"type\":\"turn.failed\",\"error\":{\"message\":\"Connection failed: error sending request\"}}\n");
  EXPECT_EQ(failed.ThreadID, "01a2868e-4b1b");
  EXPECT_EQ(failed.LastMessage, "");
  EXPECT_EQ(failed.Error, "Connection failed: error sending request");
  EXPECT_EQ(codex::ParseExecEvents("{\"type\":\"error\",\"message\":\" Reconnecting... 2/5 \"}\n").Error,
            "Reconnecting... 2/5");
  auto ok = codex::ParseExecEvents(
      "warning line\n{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"first\"}}\n"
      "{\"type\":\"item.completed\",\"item\":{\"type\":\"reasoning\",\"text\":\"no\"}}\n"
      "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"last\"}}\n");
  EXPECT_EQ(ok.LastMessage, "last");
  EXPECT_EQ(ok.Error, "");
}

// Through the fake program: the answer from the answer file, else the last
// agent message; a run without an answer fails with why (the failed turn's
// message, else the last line on standard error), its session still
// reported; the session it stored reads back with its tool call and usage.
TEST(CodexHeadless, AnswersAndFailuresThroughTheProgram) {
  TempDir record, tmp, home;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("TMPDIR", tmp.path);
  env.Set("HOME", home.path);
  env.Unset("CODEX_HOME");
  std::vector<std::string> reported;
  HeadlessOpts opts;
  opts.OnSessionID = [&](const std::string& s) { reported.push_back(s); };
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    bool ok;
    std::string want;  // the answer, or the error's text
  };
  const Case cases[] = {
      {"answer file", {{"FAKE_ANSWER", "  from the file  "}}, true, "from the file"},
      {"agent message", {{"FAKE_ANSWER", " from the event "}, {"FAKE_NO_LAST", "1"}}, true, "from the event"},
      {"failed turn",
       {{"FAKE_ANSWER_CMD", "echo 'aviso antigo' >&2; echo 'limite de uso excedido'; exit 2"}},
       false,
       "exit status 1: limite de uso excedido"},
      {"empty answer",
       {{"FAKE_ANSWER_CMD", "echo 'aviso: cota quase no fim' >&2; printf ''"}},
       false,
       "aviso: cota quase no fim"},
      {"nothing said", {{"FAKE_ANSWER", ""}}, false, "codex terminou sem resposta"},
      {"exit status", {{"FAKE_EXIT", "3"}}, false, "exit status 3"},
  };
  for (const auto& c : cases) {
    EnvGuard local;
    for (auto [k, v] : c.env) local.Set(k, v);
    reported.clear();
    auto out = codex::New().RunHeadless({}, "p", opts);
    ASSERT_EQ(bool(out.status), c.ok) << c.name << ": " << (out.status ? out.Value : out.status.error().Text());
    EXPECT_EQ(c.ok ? out.Value : out.status.error().Text(), c.want) << c.name;
    EXPECT_EQ(reported, std::vector<std::string>{"01a279cd-ab07-7452-b297-a1c633e2cf5e"}) << c.name;
  }

  // The stored session of a run that called a failing command.
  env.Set("FAKE_SESSION_ID", "thread-tools");
  env.Set("FAKE_TOOL", "exec_command");
  env.Set("FAKE_TOOL_INPUT", R"({"cmd": "ls /nope"})");
  env.Set("FAKE_TOOL_OUTPUT", "ls: cannot access '/nope'");
  env.Set("FAKE_TOOL_ERROR", "1");
  env.Set("FAKE_ANSWER", "it failed");
  ASSERT_TRUE(codex::New().RunHeadless({}, "list /nope", opts).status);
  auto found = codex::New().DiscoverSessions(0);
  ASSERT_TRUE(found);
  const ExternalSession* run = nullptr;
  for (const auto& s : *found)
    if (s.ExternalRef == "thread-tools") run = &s;
  ASSERT_NE(run, nullptr);
  auto events = Read(run->Path);
  ExpectEvents(events,
               {{"user", "text", "", false, "<environment_context>"},
                {"user", "text", "", false, "list /nope"},
                {"assistant", "tool_call", "exec_command", false, R"({"cmd":"ls /nope"})"},
                {"tool", "tool_result", "exec_command", true, "ls: cannot access '/nope'"},
                {"assistant", "text", "", false, "it failed"}},
               run->Path);
  EXPECT_EQ(SumUsage(events), (Usage{20, 10, 0, 0}));
  EXPECT_EQ(events[2].Model, "gpt-5.5");
  // No answer file is left behind.
  EXPECT_EQ(std::distance(sfs::directory_iterator(tmp.path), sfs::directory_iterator()), 0);
}
