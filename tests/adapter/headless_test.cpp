// Headless runs, model lists and detection of the five adapters against the
// fake CLIs, and the registry with the default adapters.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/defaults.h"
#include "adapter/detect.h"
#include "adapter/gemini/gemini.h"
#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "adapter/registry.h"
#include "core/deadline.h"
#include "core/json.h"
#include "fakes/child.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;
using namespace std::chrono_literals;

namespace {
struct Five {
  claudecode::Adapter claude;
  codex::Adapter codex = codex::New();
  gemini::Adapter gem = gemini::New();
  opencode::Adapter oc;
  pidev::Adapter pi = pidev::New();
  std::vector<const Adapter*> All() const { return {&claude, &codex, &gem, &oc, &pi}; }
};

std::string Program(const Adapter& a) { return a.ID() == "claude-code" ? "claude" : a.ID() == "pidev" ? "pi" : a.ID(); }

// Number of files in the temporary folder whose names start with `prefix`.
int CountTemp(const std::string& dir, const std::string& prefix) {
  int n = 0;
  for (auto& e : sfs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  return n;
}
}  // namespace

TEST(Headless, EveryAdapterReturnsTheAnswerFromItsOutputFormat) {
  TempDir record, tmp;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("TMPDIR", tmp.path);
  env.Set("FAKE_ANSWER", "[{\"title\":\"x\"}]\nsecond \"line\"");
  Five f;
  for (const auto* a : f.All()) {
    auto out = a->RunHeadless({}, "a prompt\n", HeadlessOpts{"", "", "model-x"});
    ASSERT_TRUE(out.status) << a->ID() << ": " << out.status.error().Text();
    EXPECT_EQ(out.Value, "[{\"title\":\"x\"}]\nsecond \"line\"") << a->ID();
    // The prompt travels on standard input, never as an argument.
    EXPECT_EQ(ReadText(record / (Program(*a) + ".stdin")), "a prompt\n") << a->ID();
    auto args = ReadList(record / (Program(*a) + ".args"));
    EXPECT_EQ(std::find(args.begin(), args.end(), "a prompt\n"), args.end()) << a->ID();
    EXPECT_NE(std::find(args.begin(), args.end(), "model-x"), args.end()) << a->ID();
  }
  // Nothing is left behind in the temporary folder (codex's answer file, gemini's folder).
  EXPECT_EQ(CountTemp(tmp.path, ""), 0);
}

TEST(Headless, ArgumentsAndEnvironment) {
  TempDir record, tmp, work;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("TMPDIR", tmp.path);
  Five f;
  const std::string url = "http://127.0.0.1:1/mcp?s=t";

  // Claude Code gives up on an unreachable model after two tries.
  ASSERT_TRUE(f.claude.RunHeadless({}, "p", HeadlessOpts{work.path, url, "m"}).status);
  auto claude_args = ReadList(record / "claude.args");
  ASSERT_EQ(claude_args.size(), 7u);
  EXPECT_EQ(claude_args[3], "--mcp-config");
  claude_args[4] = "<arquivo>";  // a private file, removed after the run; the fake kept a copy
  EXPECT_EQ(claude_args,
            (std::vector<std::string>{"-p", "--output-format", "json", "--mcp-config", "<arquivo>", "--model", "m"}));
  EXPECT_EQ(ReadText(record / "claude.mcp.json"), claudecode::McpConfigJson(url));
  EXPECT_EQ(ReadText(record / "claude.cwd"), work.path + "\n");
  EXPECT_EQ(EnvValue(ReadList(record / "claude.env"), "CLAUDE_CODE_MAX_RETRIES"), "2");

  // Codex: "-" reads the prompt from standard input; `exec` refuses -a;
  // --json prints the events that name the stored session.
  ASSERT_TRUE(f.codex.RunHeadless({}, "p", HeadlessOpts{work.path, url, "m"}).status);
  auto cx = ReadList(record / "codex.args");
  ASSERT_EQ(cx.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(cx.begin(), cx.begin() + 8),
            (std::vector<std::string>{"exec", "--json", "--skip-git-repo-check", "-C", work.path, "-m", "m", "-o"}));
  EXPECT_EQ(cx[8].rfind(tmp / "codex-last-", 0), 0u);
  // The token goes in the environment, named by the override; the address without it.
  EXPECT_EQ(std::vector<std::string>(cx.begin() + 9, cx.end()),
            (std::vector<std::string>{"-c", "mcp_servers.kelvra.url=\"http://127.0.0.1:1/mcp\"", "-c",
                                      "mcp_servers.kelvra.bearer_token_env_var=\"KELVRA_MCP_TOKEN\"", "-"}));
  EXPECT_EQ(EnvValue(ReadList(record / "codex.env"), "KELVRA_MCP_TOKEN"), "t");

  // Gemini without a working folder runs in a private one it is told to trust;
  // the MCP server and the limit of two tries reach it through that folder's
  // settings. The empty -p only selects the headless mode.
  ASSERT_TRUE(f.gem.RunHeadless({}, "p", HeadlessOpts{"", url, ""}).status);
  EXPECT_EQ(ReadList(record / "gemini.args"), (std::vector<std::string>{"--output-format", "json", "-p", ""}));
  auto genv = ReadList(record / "gemini.env");
  EXPECT_EQ(EnvValue(genv, "GEMINI_CLI_TRUST_WORKSPACE"), "true");
  std::string gcwd = ReadText(record / "gemini.cwd");
  EXPECT_EQ(gcwd.rfind(tmp / "kelvra-gemini-", 0), 0u) << gcwd;
  EXPECT_FALSE(sfs::exists(gcwd.substr(0, gcwd.size() - 1)));  // removed after the run
  auto gset = nlohmann::json::parse(ReadText(record / "gemini.settings.json"));
  EXPECT_EQ(gset["mcpServers"]["kelvra"]["httpUrl"], url);
  EXPECT_EQ(gset["general"]["maxAttempts"], 2);
  // In a folder of the caller's it is not trusted on the user's behalf (the
  // fake, like the program, exits 55 there), and its settings stay untouched.
  auto untrusted = f.gem.RunHeadless({}, "p", HeadlessOpts{work.path, "", ""});
  EXPECT_FALSE(untrusted.status);
  EXPECT_EQ(untrusted.status.error().Text(), "exit status 55: Gemini CLI is not running in a trusted directory.");
  EXPECT_FALSE(sfs::exists(work / ".gemini"));

  ASSERT_TRUE(f.oc.RunHeadless({}, "p", HeadlessOpts{"", url, "m"}).status);
  EXPECT_EQ(ReadList(record / "opencode.args"), (std::vector<std::string>{"run", "--format", "json", "--model", "m"}));
  ASSERT_TRUE(f.pi.RunHeadless({}, "p", HeadlessOpts{"", url, ""}).status);
  EXPECT_EQ(ReadList(record / "pi.args"), (std::vector<std::string>{"-p", "--mode", "json"}));
}

// Gemini's settings for a run keep what the folder's file already held.
TEST(Headless, GeminiSettingsKeepOtherMembers) {
  TempDir dir;
  WriteText(dir / ".gemini/settings.json", R"({"ui":{"theme":"x"},"general":{"vimMode":true,"maxAttempts":9}})");
  ASSERT_TRUE(gemini::SetMaxAttempts(dir.path, 2));
  auto cleanup = gemini::AddMCPServer(dir.path, "http://u");
  ASSERT_TRUE(cleanup);
  EXPECT_EQ(nlohmann::json::parse(ReadText(dir / ".gemini/settings.json")),
            nlohmann::json::parse(R"({"ui":{"theme":"x"},"general":{"vimMode":true,"maxAttempts":2},
                                      "mcpServers":{"kelvra":{"httpUrl":"http://u"}}})"));
  WriteText(dir / ".gemini/settings.json", "[1]");
  EXPECT_FALSE(gemini::SetMaxAttempts(dir.path, 2));  // not an object: refused, left as it was
  EXPECT_EQ(ReadText(dir / ".gemini/settings.json"), "[1]");
}

// Prompts of any size reach every program whole: Linux refuses a single
// argument of 128 KiB or more, so they cannot go on the command line.
TEST(Headless, LargePromptsReachTheProgramWhole) {
  TempDir record, tmp;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("TMPDIR", tmp.path);
  std::string prompt;
  while (prompt.size() < 300 * 1024) prompt += "linha " + std::to_string(prompt.size()) + " — transcrição\n";
  Five f;
  for (const auto* a : f.All()) {
    auto out = a->RunHeadless({}, prompt, HeadlessOpts{});
    ASSERT_TRUE(out.status) << a->ID() << ": " << out.status.error().Text();
    EXPECT_TRUE(ReadText(record / (Program(*a) + ".stdin")) == prompt) << a->ID();
  }
}

TEST(Headless, FailureReturnsTheOutputWithTheError) {
  TempDir record, tmp;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("TMPDIR", tmp.path);
  env.Set("FAKE_EXIT", "3");
  Five f;
  for (const auto* a : f.All()) {
    auto out = a->RunHeadless({}, "p", HeadlessOpts{});
    ASSERT_FALSE(out.status) << a->ID();
    // Gemini says why in the JSON it prints on standard error; the other fakes say nothing.
    EXPECT_EQ(out.status.error().Text(), a->ID() == "gemini" ? "exit status 3: fake failure" : "exit status 3")
        << a->ID();
    EXPECT_FALSE(out.Value.empty()) << a->ID();  // the raw captured output
  }
  EXPECT_EQ(CountTemp(tmp.path, ""), 0);

  env.Set("PATH", record.path);  // no programs at all
  for (const auto* a : f.All()) {
    auto out = a->RunHeadless({}, "p", HeadlessOpts{});
    ASSERT_FALSE(out.status) << a->ID();
    EXPECT_NE(out.status.error().Text().find("executable file not found"), std::string::npos) << a->ID();
  }
}

TEST(Headless, CancellingKillsTheWholeProcessGroup) {
  TempDir record, tmp;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("TMPDIR", tmp.path);
  env.Set("FAKE_SLEEP", "60");  // the fake waits in a child process
  Five f;
  for (const auto* a : f.All()) {
    std::stop_source stop;
    // Cancels once the fake's child is there to be killed.
    std::jthread canceller([&](std::stop_token done) {
      while (!done.stop_requested() && testing_fakes::ChildPid(record.path, Program(*a)) == 0)
        std::this_thread::sleep_for(10ms);
      stop.request_stop();
    });
    auto out = a->RunHeadless(stop.get_token(), "p", HeadlessOpts{});
    ASSERT_FALSE(out.status) << a->ID();
    EXPECT_TRUE(out.status.error().Is(ErrorKind::Canceled)) << a->ID() << ": " << out.status.error().Text();
    pid_t child = testing_fakes::ChildPid(record.path, Program(*a));
    ASSERT_GT(child, 0) << a->ID();
    EXPECT_TRUE(testing_fakes::Gone(child)) << a->ID() << ": the fake's child survived";
  }
  EXPECT_EQ(CountTemp(tmp.path, ""), 0);
}

TEST(Headless, ExtractionFromEachOutputFormat) {
  struct Case {
    std::string (*fn)(const std::string&);
    std::string in, want;
  };
  const Case cases[] = {
      {claudecode::ExtractResult, R"({"type":"result","result":"[]"})", "[]"},
      {claudecode::ExtractResult, R"({"type":"result"})", ""},
      {claudecode::ExtractResult,
       R"([{"type":"system"},{"type":"result","result":"first"},{"type":"assistant"},{"type":"result","result":"last"},{"type":"x"}])",
       "last"},
      {claudecode::ExtractResult, "plain text\n", "plain text\n"},
      {claudecode::ExtractResult, R"({"type":"assistant","result":"no"})", R"({"type":"assistant","result":"no"})"},
      {gemini::ExtractResponse, R"({"response":"[]","stats":{}})", "[]"},
      {gemini::ExtractResponse, "  not json \n", "not json"},
      {gemini::ExtractResponse, R"({"response":""})", R"({"response":""})"},
      {opencode::ExtractText,
       "{\"type\":\"text\",\"part\":{\"type\":\"text\",\"text\":\"a\"}}\n\n{\"type\":\"tool\",\"part\":{\"type\":"
       "\"tool\"}}\n"
       "{\"type\":\"x\",\"part\":{\"type\":\"text\",\"text\":\"b\"}}\n",
       "ab"},
      {opencode::ExtractText, "no events here\n", "no events here\n"},
      {pidev::ExtractAnswer,
       "{\"type\":\"message_end\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"one\"}"
       "]}}\n"
       "{\"type\":\"message_end\",\"message\":{\"role\":\"user\",\"content\":\"ignored\"}}\n"
       "broken {\n"
       "{\"type\":\"message_start\",\"message\":{\"role\":\"assistant\",\"content\":\"ignored\"}}\n"
       "{\"type\":\"message_end\",\"message\":{\"role\":\"assistant\",\"content\":\"two\"}}\n",
       "one\ntwo"},
      {pidev::ExtractAnswer, "  nothing useful \n", "nothing useful"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
}

TEST(Models, ListsOfEachAdapter) {
  TempDir record;
  EnvGuard env;
  UseFakes(env, record.path);
  Five f;
  using V = std::vector<std::string>;
  EXPECT_EQ(*f.claude.ListModels({}),
            (V{"claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6", "claude-haiku-4-5"}));
  EXPECT_EQ(*f.gem.ListModels({}), (V{"gemini-2.5-pro", "gemini-2.5-flash"}));
  EXPECT_EQ(*f.codex.ListModels({}), (V{"gpt-fake-1", "gpt-fake-2"}));
  EXPECT_EQ(*f.oc.ListModels({}), (V{"stub/model-a", "stub/model-b"}));
  EXPECT_EQ(*f.pi.ListModels({}), (V{"stub-model", "other-model"}));

  // Codex: any trouble with the program's answer gives the fixed list.
  for (const char* out : {R"({"models":[]})", "garbage", "[]"}) {
    env.Set("FAKE_MODELS", out);
    EXPECT_EQ(*f.codex.ListModels({}), codex::CuratedModels()) << out;
  }
  env.Set("FAKE_MODELS", R"([{"id":"a"},{"name":"b"},{"id":"a"}])");
  EXPECT_EQ(*f.codex.ListModels({}), (V{"a", "b"}));
  env.Set("FAKE_MODELS_EXIT", "1");
  EXPECT_EQ(*f.codex.ListModels({}), codex::CuratedModels());
  // opencode and pi report their program's failure.
  EXPECT_FALSE(f.oc.ListModels({}));
  EXPECT_FALSE(f.pi.ListModels({}));
  env.Unset("FAKE_MODELS_EXIT");
  env.Set("FAKE_MODELS", "");
  EXPECT_EQ(*f.oc.ListModels({}), V{});

  // A model command that hangs is cut off by the time limit.
  env.Set("FAKE_SLEEP", "30");
  env.Unset("FAKE_MODELS");
  auto start = std::chrono::steady_clock::now();
  Deadline limit({}, 500ms);
  EXPECT_FALSE(f.oc.ListModels(limit.Token()));
  Deadline limit2({}, 500ms);
  EXPECT_EQ(*f.codex.ListModels(limit2.Token()), codex::CuratedModels());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Missing programs: every lister reports the search-path error.
  env.Set("PATH", record.path);
  for (const auto* a : f.All()) {
    auto models = dynamic_cast<const ModelLister*>(a)->ListModels({});
    ASSERT_FALSE(models) << a->ID();
    EXPECT_NE(models.error().Text().find("executable file not found"), std::string::npos);
  }
}

TEST(Detect, PresenceAndVersion) {
  TempDir record;
  EnvGuard env;
  UseFakes(env, record.path);
  Five f;
  struct Case {
    const Adapter* a;
    const char* version;
  };
  for (auto [a, version] : {Case{&f.claude, "2.1.347"}, Case{&f.codex, "0.177.3"}, Case{&f.gem, "0.61.0"},
                            Case{&f.oc, "1.19.5"}, Case{&f.pi, "0.73.1"} /* printed on standard error */}) {
    auto got = a->Detect();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->Present) << a->ID();
    EXPECT_EQ(got->Path, FakesDir() + "/" + Program(*a));
    EXPECT_EQ(got->Version, version) << a->ID();
  }
  env.Set("FAKE_VERSION", "development build 7");
  auto nover = f.claude.Detect();
  EXPECT_TRUE(nover->Present);
  EXPECT_EQ(nover->Version, "");

  const std::pair<const char*, const char*> versions[] = {
      {"v1.2.3.4", "1.2.3"}, {"12.3 then 4.5.6", "4.5.6"}, {"1.2.", ""}, {"x10.20.30y", "10.20.30"}, {"", ""}};
  for (auto [in, want] : versions) EXPECT_EQ(FindVersion(in), want) << in;

  env.Set("PATH", record.path);
  auto missing = f.claude.Detect();
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Present);
  EXPECT_EQ(missing->Path, "");
}

TEST(Registry, DefaultsAreTheFiveAdaptersConfigured) {
  struct Case {
    DefaultsConfig cfg;
    std::string claude_root, opencode_config;
  };
  const Case cases[] = {
      {{"/p/claude", "/data"}, "/p/claude", "/data/launch-config"}, {{"", ""}, "", ""},  // each adapter's own default
  };
  for (const auto& c : cases) {
    Registry reg;
    RegisterDefaults(reg, c.cfg);
    for (const char* id : {"claude-code", "codex", "gemini", "opencode", "pidev"}) {
      ASSERT_NE(reg.Get(id), nullptr) << id;
      EXPECT_EQ(reg.Get(id)->ID(), id);
    }
    EXPECT_EQ(dynamic_cast<claudecode::Adapter*>(reg.Get("claude-code"))->ProjectsRoot, c.claude_root);
    EXPECT_EQ(dynamic_cast<opencode::Adapter*>(reg.Get("opencode"))->ConfigRoot, c.opencode_config);
    EXPECT_EQ(dynamic_cast<codex::Adapter*>(reg.Get("codex"))->SessionsRoot, codex::New().SessionsRoot);
    EXPECT_EQ(dynamic_cast<gemini::Adapter*>(reg.Get("gemini"))->TmpRoot, gemini::New().TmpRoot);
    EXPECT_EQ(dynamic_cast<pidev::Adapter*>(reg.Get("pidev"))->SessionsRoot, pidev::New().SessionsRoot);
    // The start-up wiring takes its list of CLIs from here, in this order.
    EXPECT_EQ(reg.IDs(), (std::vector<std::string>{"claude-code", "opencode", "gemini", "codex", "pidev"}));
  }
  // Registering an identifier again replaces its adapter and keeps its place.
  Registry reg;
  RegisterDefaults(reg, {});
  auto other = std::make_shared<pidev::Adapter>();
  reg.Register("opencode", other);
  EXPECT_EQ(reg.Get("opencode"), other.get());
  EXPECT_EQ(reg.IDs(), (std::vector<std::string>{"claude-code", "opencode", "gemini", "codex", "pidev"}));
}

TEST(Registry, DetectedListsAllInOrderProbingInParallel) {
  TempDir record;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("FAKE_VERSION_SLEEP", "1");  // every probe takes a second
  Registry reg;
  RegisterDefaults(reg, {});
  auto start = std::chrono::steady_clock::now();
  auto list = reg.Detected();
  auto took = std::chrono::steady_clock::now() - start;
  std::vector<std::string> ids;
  for (auto& d : list) ids.push_back(d.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex", "gemini", "opencode", "pidev"}));
  EXPECT_LT(took, 4s);  // five one-second probes side by side, not one after another
  for (auto& d : list) EXPECT_TRUE(d.Installed.Present) << d.ID;
  EXPECT_TRUE(list[0].Caps.Hooks && list[0].Caps.OwnSessionID);
  EXPECT_FALSE(list[4].Caps.ContextMeasured);
  EXPECT_NE(reg.Get("codex"), nullptr);
  EXPECT_EQ(reg.Get("nope"), nullptr);
}

// The session id each program prints for a headless run, in the shapes the
// real programs print (cut down); "" when the output names none.
TEST(Headless, SessionIDsInEachProgramsOutput) {
  using Parse = std::string (*)(const std::string&);
  struct Case {
    const char* program;
    Parse parse;
    std::string output;
    std::string want;
  };
  const Case cases[] = {
      {"claude", claudecode::ExtractSessionID,
       R"({"type":"result","subtype":"success","is_error":true,"result":"API Error","session_id":"53b84cde-199d-4e05-b03a-7ff2c1ba6e8b","uuid":"a61d1dff"})",
       "53b84cde-199d-4e05-b03a-7ff2c1ba6e8b"},
      {"claude", claudecode::ExtractSessionID,
       R"([{"type":"system","subtype":"init","session_id":"s-1"},{"type":"result","result":"x","session_id":"s-1"}])",
       "s-1"},
      {"claude", claudecode::ExtractSessionID, R"({"type":"result","result":"x"})", ""},
      {"claude", claudecode::ExtractSessionID, "not json", ""},
      {"gemini", gemini::ExtractSessionID,
       "{\n  \"session_id\": \"bc8e5602\",\n  \"response\": \"ok\",\n  \"stats\": {}\n}", "bc8e5602"},
      {"gemini", gemini::ExtractSessionID,
       "TypeError: fetch failed\n    at async Turn.run (file:///x/chunk.js:1:2)\n{\n  \"session_id\": \"4232d4a0\",\n"
       "  \"error\": {\n    \"type\": \"Error\",\n    \"message\": \"fetch failed\",\n    \"code\": 1\n  }\n}\n",
       "4232d4a0"},
      {"gemini", gemini::ExtractSessionID, "{\n  \"response\": \"ok\"\n}", ""},
      {"codex", [](const std::string& o) { return codex::ParseExecEvents(o).ThreadID; },
       "{\"type\":\"thread.started\",\"thread_id\":\"01a279cd-ab07\"}\n{\"type\":\"turn.started\"}\n"
       "{\"type\":\"error\",\"message\":\"Reconnecting...\"}\n",
       "01a279cd-ab07"},
      {"codex", [](const std::string& o) { return codex::ParseExecEvents(o).ThreadID; },
       "{\"type\":\"turn.started\",\"thread_id\":\"not-this\"}\n", ""},
      {"opencode", opencode::ExtractSessionID,
       "{\"type\":\"error\",\"timestamp\":1,\"sessionID\":\"ses_d862ffc3\",\"error\":{\"name\":\"APIError\"}}\n",
       "ses_d862ffc3"},
      {"opencode", opencode::ExtractSessionID, "{\"type\":\"text\",\"sessionID\":\"\"}\nplain text\n", ""},
      {"pi", pidev::ExtractSessionID,
       "{\"type\":\"session\",\"version\":3,\"id\":\"01a279d1\",\"cwd\":\"/w\"}\n{\"type\":\"agent_start\"}\n",
       "01a279d1"},
      {"pi", pidev::ExtractSessionID, "{\"type\":\"message_end\",\"id\":\"m1\"}\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.output), c.want) << c.program << ": " << c.output.substr(0, 60);
}
