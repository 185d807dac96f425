// Interactive launch commands of the five adapters, run against the fake CLIs
// (which refuse what the real programs refuse), and the private configuration
// files written for a launch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/gemini/gemini.h"
#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "adapter/private_config.h"
#include "core/json.h"
#include "core/process.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;

namespace {
const std::string kURL = "http://127.0.0.1:7717/mcp?s=tok-1";

mode_t Mode(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Starts the command the way the terminal manager does (environment added to
// ours, no shell) and returns how the program ended.
// Stand for the path of a private file in an expected command line: the MCP
// configuration, and the text appended to the system prompt.
const std::string kPrivateMCP = "<arquivo privado: mcp>";
const std::string kPrivateAppend = "<arquivo privado: prompt de sistema>";

ProcessResult Launch(const CmdSpec& c) { return RunProcess(Command{c.Path, c.Args, c.Env, c.Dir}); }
}  // namespace

TEST(Launch, ArgumentsOfEveryAdapter) {
  TempDir work;
  claudecode::Adapter claude;
  claude.ConfigRoot = work / "cfg";
  codex::Adapter codex = codex::New();
  pidev::Adapter pi = pidev::New();
  opencode::Adapter oc;
  oc.ConfigRoot = work / "cfg";
  gemini::Adapter gem = gemini::New();

  SpawnOpts full{"sid-1", work.path, "  -remember this  ", "be brief", kURL, ""};
  SpawnOpts blank{"", work.path, " \t\n", "", "", ""};

  struct Case {
    const char* name;
    const Adapter* a;
    SpawnOpts opts;
    std::vector<std::string> want;
  };
  const std::string claude_mcp =
      R"({"mcpServers":{"kelvra":{"type":"http","url":"http://127.0.0.1:7717/mcp?s=tok-1"}}})";
  const Case cases[] = {
      {"claude full",
       &claude,
       full,
       {"--session-id", "sid-1", "--append-system-prompt-file", kPrivateAppend, "--mcp-config", kPrivateMCP, "--",
        "  -remember this  "}},
      {"claude blank primer", &claude, blank, {}},
      {"codex full",
       &codex,
       full,
       {"-C", work.path, "-c", R"(mcp_servers.kelvra.url="http://127.0.0.1:7717/mcp")", "-c",
        R"(mcp_servers.kelvra.bearer_token_env_var="KELVRA_MCP_TOKEN")", "--", "  -remember this  "}},
      {"codex blank primer", &codex, blank, {"-C", work.path}},
      {"gemini full", &gem, full, {"--prompt-interactive=  -remember this  "}},
      {"gemini blank primer", &gem, blank, {}},
      {"opencode full", &oc, full, {work.path, "--prompt=  -remember this  "}},
      {"opencode blank primer", &oc, blank, {work.path}},
      {"pi blanks before a dash", &pi, full, {"  -remember this  "}},
      {"pi leading dash", &pi, SpawnOpts{"", work.path, "-x --y", "", kURL, ""}, {"\n-x --y"}},
      {"pi plain primer", &pi, SpawnOpts{"", work.path, "hello", "", kURL, ""}, {"hello"}},
      {"pi blank primer", &pi, blank, {}},
  };
  for (const auto& c : cases) {
    auto spec = c.a->BuildInteractive(c.opts);
    ASSERT_TRUE(spec) << c.name;
    ASSERT_EQ(spec->Args.size(), c.want.size()) << c.name;
    std::string private_file;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const bool mcp = c.want[i] == kPrivateMCP;
      if (!mcp && c.want[i] != kPrivateAppend) {
        EXPECT_EQ(spec->Args[i], c.want[i]) << c.name << " #" << i;
        continue;
      }
      // The MCP URL holds the session's token: a file only its owner reads,
      // not an argument; the system text sits in the same private folder.
      if (!private_file.empty()) {
        EXPECT_EQ(sfs::path(spec->Args[i]).parent_path(), sfs::path(private_file).parent_path());
      }
      private_file = spec->Args[i];
      EXPECT_EQ(private_file.rfind(work / "cfg/", 0), 0u) << private_file;
      EXPECT_EQ(ReadText(private_file), mcp ? claude_mcp : std::string("be brief"));
      EXPECT_EQ(sfs::status(private_file).permissions() & sfs::perms::all,
                sfs::perms::owner_read | sfs::perms::owner_write);
    }
    for (const auto& arg : spec->Args) EXPECT_EQ(arg.find("tok-1"), std::string::npos) << c.name << ": " << arg;
    EXPECT_EQ(spec->Dir, work.path) << c.name;
    if (spec->Cleanup) EXPECT_TRUE(spec->Cleanup()) << c.name;
    if (!private_file.empty()) EXPECT_FALSE(sfs::exists(sfs::path(private_file).parent_path())) << c.name;
  }
}

// Every launch command must be accepted by the program it is for; the fakes
// refuse what the current releases refuse (codex an unknown -c key, pi "--").
TEST(Launch, FakeProgramsAcceptTheCommands) {
  TempDir work, record;
  EnvGuard env;
  UseFakes(env, record.path);
  claudecode::Adapter claude;
  codex::Adapter codex = codex::New();
  pidev::Adapter pi = pidev::New();
  opencode::Adapter oc;
  oc.ConfigRoot = work / "cfg";
  gemini::Adapter gem = gemini::New();
  const Adapter* all[] = {&claude, &codex, &gem, &oc, &pi};
  for (const auto* a : all) {
    for (const char* primer : {"-starts with a dash", "plain primer", ""}) {
      auto spec = a->BuildInteractive(SpawnOpts{"sid-2", work.path, primer, "", kURL, ""});
      ASSERT_TRUE(spec) << a->ID();
      auto run = Launch(*spec);
      EXPECT_TRUE(run.status) << a->ID() << " refused [" << primer << "]: " << run.Stderr;
      EXPECT_NE(run.Stdout.find(" ready"), std::string::npos) << a->ID();
      auto args = ReadList(record / (spec->Path + ".args"));
      EXPECT_EQ(args, spec->Args) << a->ID();
      EXPECT_EQ(ReadText(record / (spec->Path + ".cwd")), work.path + "\n") << a->ID();
      if (spec->Cleanup) EXPECT_TRUE(spec->Cleanup());
    }
  }
  // The real programs' refusals, as the fakes reproduce them.
  auto rmcp = RunProcess(Command{"codex", {"-c", "experimental_use_rmcp_client=true"}, {}, work.path});
  EXPECT_FALSE(rmcp.status);
  EXPECT_NE(rmcp.Stderr.find("unknown configuration field"), std::string::npos);
  auto dashdash = RunProcess(Command{"pi", {"--", "hello"}, {}, work.path});
  EXPECT_FALSE(dashdash.status);
  EXPECT_NE(dashdash.Stderr.find("Unknown option: --"), std::string::npos);
}

TEST(Launch, InteractiveFakeEchoesTheTerminal) {
  TempDir record;
  EnvGuard env;
  UseFakes(env, record.path);
  // Standard input of RunProcess is /dev/null, so feed the fake through a file.
  WriteText(record / "in.txt", "hello\nsecond line\n");
  auto run = RunProcess(Command{"bash", {"-c", "claude < \"$1\"", "x", record / "in.txt"}, {}, {}});
  ASSERT_TRUE(run.status) << run.Stderr;
  EXPECT_EQ(run.Stdout, "claude ready\nclaude got: hello\nclaude got: second line\n");
}

TEST(Launch, OpencodeConfigIsPrivatePerLaunchAndRemoved) {
  TempDir data, record, work;
  EnvGuard env;
  UseFakes(env, record.path);
  opencode::Adapter oc;
  oc.ConfigRoot = data / "launch-config";
  auto a = oc.BuildInteractive(SpawnOpts{"", work.path, "", "", kURL, ""});
  auto b = oc.BuildInteractive(SpawnOpts{"", work.path, "", "", kURL + "2", ""});
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->Env.size(), 1u);
  std::string pa = a->Env[0].substr(std::string("OPENCODE_CONFIG=").size());
  std::string pb = b->Env[0].substr(std::string("OPENCODE_CONFIG=").size());
  EXPECT_EQ(a->Env[0].rfind("OPENCODE_CONFIG=", 0), 0u);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(sfs::path(pa).filename(), "opencode.json");
  EXPECT_EQ(pa.rfind(data / "launch-config/", 0), 0u) << pa;
  EXPECT_EQ(Mode(pa), 0600);
  EXPECT_EQ(Mode(sfs::path(pa).parent_path()), 0700);
  EXPECT_EQ(ReadText(pa),
            R"({"mcp":{"kelvra":{"enabled":true,"type":"remote","url":"http://127.0.0.1:7717/mcp?s=tok-1"}}})");

  // The program sees the file through the environment entry.
  ASSERT_TRUE(Launch(*a).status);
  EXPECT_EQ(ReadText(record / "opencode.config.json"), ReadText(pa));

  ASSERT_TRUE(a->Cleanup());
  EXPECT_FALSE(sfs::exists(sfs::path(pa).parent_path()));
  EXPECT_TRUE(sfs::exists(pb));  // the other launch keeps its own
  ASSERT_TRUE(b->Cleanup());
  EXPECT_FALSE(sfs::exists(pb));

  // A caller-given per-session folder is used as it is; cleanup removes the file only.
  auto c = oc.BuildInteractive(SpawnOpts{"", "", "", "", kURL, work / "session-cfg"});
  ASSERT_FALSE(c);  // the folder does not exist: the launch fails, nothing starts
  sfs::create_directories(work / "session-cfg");
  c = oc.BuildInteractive(SpawnOpts{"", "", "", "", kURL, work / "session-cfg"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Env[0], "OPENCODE_CONFIG=" + work / "session-cfg/opencode.json");
  ASSERT_TRUE(c->Cleanup());
  EXPECT_FALSE(sfs::exists(work / "session-cfg/opencode.json"));
  EXPECT_TRUE(sfs::exists(work / "session-cfg"));

  // Without MCP there is no file, no environment and no cleanup.
  auto d = oc.BuildInteractive(SpawnOpts{"", work.path, "", "", "", ""});
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->Env.empty());
  EXPECT_FALSE(d->Cleanup);
}

TEST(Launch, GeminiSettingsInTheWorkingFolderAreSharedSafely) {
  TempDir work, record;
  EnvGuard env;
  UseFakes(env, record.path);
  gemini::Adapter gem = gemini::New();
  const std::string settings = work / ".gemini/settings.json";

  // A fresh folder: created private, removed again by cleanup.
  auto a = gem.BuildInteractive(SpawnOpts{"", work.path, "", "", kURL, ""});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Env.empty());  // the system settings variable is not used
  EXPECT_EQ(ReadText(settings), R"({"mcpServers":{"kelvra":{"httpUrl":"http://127.0.0.1:7717/mcp?s=tok-1"}}})");
  EXPECT_EQ(Mode(settings), 0600);
  EXPECT_EQ(Mode(work / ".gemini"), 0700);
  ASSERT_TRUE(Launch(*a).status);
  EXPECT_EQ(ReadText(record / "gemini.settings.json"), ReadText(settings));  // the program saw it
  ASSERT_TRUE(a->Cleanup());
  EXPECT_FALSE(sfs::exists(settings));
  EXPECT_FALSE(sfs::exists(work / ".gemini"));

  // An existing file keeps its other members; a second launch of the same
  // project replaces our entry, so the first launch's cleanup leaves it alone.
  WriteText(settings, R"({"theme":"dark","mcpServers":{"other":{"command":"x"}}})");
  auto first = gem.BuildInteractive(SpawnOpts{"", work.path, "", "", kURL, ""});
  auto second = gem.BuildInteractive(SpawnOpts{"", work.path, "", "", kURL + "-second", ""});
  ASSERT_TRUE(first && second);
  auto now = nlohmann::json::parse(ReadText(settings));
  EXPECT_EQ(now["theme"], "dark");
  EXPECT_EQ(now["mcpServers"]["other"]["command"], "x");
  EXPECT_EQ(now["mcpServers"]["kelvra"]["httpUrl"], kURL + "-second");
  ASSERT_TRUE(first->Cleanup());
  EXPECT_EQ(nlohmann::json::parse(ReadText(settings))["mcpServers"]["kelvra"]["httpUrl"], kURL + "-second");
  ASSERT_TRUE(second->Cleanup());
  EXPECT_EQ(nlohmann::json::parse(ReadText(settings)),
            nlohmann::json::parse(R"({"theme":"dark","mcpServers":{"other":{"command":"x"}}})"));

  // A settings file we cannot read as JSON is never overwritten: the launch fails.
  WriteText(settings, "{not json");
  EXPECT_FALSE(gem.BuildInteractive(SpawnOpts{"", work.path, "", "", kURL, ""}));
  EXPECT_EQ(ReadText(settings), "{not json");
}

TEST(Launch, PiSessionFolderAndNoMCP) {
  pidev::Adapter pi = pidev::New();
  auto spec = pi.BuildInteractive(SpawnOpts{"sid", "/w", "", "sys", kURL, "/cfg/pi"});
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->Env, std::vector<std::string>{"PI_CODING_AGENT_SESSION_DIR=/cfg/pi"});
  EXPECT_TRUE(spec->Args.empty());
  EXPECT_EQ(spec->Path, "pi");
  EXPECT_FALSE(spec->Cleanup);
}

TEST(Launch, SplitMCPToken) {
  struct Case {
    const char* url;
    const char* want_url;
    const char* want_token;
  } cases[] = {
      {"http://127.0.0.1:7717/mcp?s=tok-1", "http://127.0.0.1:7717/mcp", "tok-1"},
      {"http://h/mcp?a=1&s=tok&b=2", "http://h/mcp?a=1&b=2", "tok"},
      {"http://h/mcp?s=tok#frag", "http://h/mcp#frag", "tok"},
      {"http://h/mcp?ss=1", "http://h/mcp?ss=1", ""},
      {"http://h/mcp", "http://h/mcp", ""},
  };
  for (const auto& c : cases) {
    auto got = SplitMCPToken(c.url);
    EXPECT_EQ(got.url, c.want_url) << c.url;
    EXPECT_EQ(got.token, c.want_token) << c.url;
  }
}

// The session's MCP token never reaches a command line, which every user of
// the machine can list: interactive and headless, for every program the fakes
// were started with. Codex gets it through KELVRA_MCP_TOKEN, which it sends
// as a bearer header.
TEST(Launch, TokenStaysOffEveryCommandLine) {
  TempDir work, record;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("GEMINI_CLI_TRUST_WORKSPACE", "true");
  const std::string token = "secret-token-7f3a";
  const std::string url = "http://127.0.0.1:7717/mcp?s=" + token;
  claudecode::Adapter claude;
  claude.ConfigRoot = work / "cfg";
  codex::Adapter codex = codex::New();
  pidev::Adapter pi = pidev::New();
  opencode::Adapter oc;
  oc.ConfigRoot = work / "cfg";
  gemini::Adapter gem = gemini::New();
  const Adapter* all[] = {&claude, &codex, &gem, &oc, &pi};
  for (const auto* a : all) {
    for (bool headless : {false, true}) {
      std::string what = a->ID() + (headless ? " headless" : " interactive");
      const std::string prog = a->ID() == "claude-code" ? "claude" : a->ID() == "pidev" ? "pi" : a->ID();
      sfs::remove(record / (prog + ".args"));
      if (headless) {
        auto out = a->RunHeadless({}, "p", HeadlessOpts{work.path, url, ""});
        ASSERT_TRUE(out.status) << what << ": " << out.status.error().Text();
      } else {
        auto spec = a->BuildInteractive(SpawnOpts{"sid-3", work.path, "primer", "system text", url, "", ""});
        ASSERT_TRUE(spec) << what;
        for (const auto& arg : spec->Args) EXPECT_EQ(arg.find(token), std::string::npos) << what << ": " << arg;
        auto run = Launch(*spec);
        EXPECT_TRUE(run.status) << what << ": " << run.Stderr;
        // Claude Code reads the text for its system prompt from a private file too.
        if (prog == "claude") {
          EXPECT_EQ(ReadText(record / "claude.system-append"), "system text");
        }
        if (spec->Cleanup) {
          EXPECT_TRUE(spec->Cleanup());
        }
      }
      auto args = ReadList(record / (prog + ".args"));
      ASSERT_FALSE(args.empty()) << what;
      for (const auto& arg : args) EXPECT_EQ(arg.find(token), std::string::npos) << what << ": " << arg;
      if (a->ID() == "codex") {
        EXPECT_EQ(EnvValue(ReadList(record / "codex.env"), "KELVRA_MCP_TOKEN"), token) << what;
        EXPECT_EQ(ReadText(record / "codex.bearer"), token) << what;  // the variable the program was told to read
      }
    }
  }
}
