// The headless runner against the fake CLIs: the adapter named by the setting
// at run time, the prompt on standard input, the time limit that kills the
// whole process group, cancellation, refusals and what it logs.
#include "headless/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "adapter/defaults.h"
#include "adapter/registry.h"
#include "core/json.h"
#include "fakes/child.h"
#include "store/db.h"
#include "store/headless_sessions.h"
#include "store/store.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace testing_adapter;
using namespace std::chrono_literals;

namespace {

// An adapter that cannot run headless.
struct InteractiveOnly : adapter::Adapter {
  Result<adapter::CmdSpec> BuildInteractive(const adapter::SpawnOpts&) const override { return adapter::CmdSpec{}; }
  adapter::Caps Capabilities() const override { return {}; }
  adapter::ContextUse ContextUsage(const adapter::SessionRef&) const override { return {}; }
  Result<adapter::Installed> Detect() const override { return adapter::Installed{}; }
  Result<std::vector<adapter::ExternalSession>> DiscoverSessions(int64_t) const override { return {}; }
  std::string ID() const override { return "mute"; }
  adapter::Partial<std::vector<adapter::TranscriptEvent>> ReadTranscript(const adapter::SessionRef&) const override {
    return {};
  }
  adapter::Partial<std::string> RunHeadless(std::stop_token, const std::string&,
                                            const adapter::HeadlessOpts&) const override {
    ADD_FAILURE() << "a non-headless adapter was run";
    return {};
  }
};

const std::pair<const char*, const char*> kPrograms[] = {
    {"claude-code", "claude"}, {"codex", "codex"}, {"gemini", "gemini"}, {"opencode", "opencode"}, {"pidev", "pi"}};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakes(env_, record.path);
    env_.Set("TMPDIR", tmp.path);
    env_.Set("FAKE_ANSWER", "a resposta");
    auto s = store::Store::Open(data / "kelvra.db");
    ASSERT_TRUE(s) << s.error().Text();
    st = std::move(*s);
    adapter::RegisterDefaults(reg, {"", data.path});
    reg.Register("mute", std::make_shared<InteractiveOnly>());
  }

  // The programs that ran since the record folder was last cleared.
  std::vector<std::string> Ran() const {
    std::vector<std::string> out;
    for (auto [id, prog] : kPrograms)
      if (sfs::exists(record / (std::string(prog) + ".args"))) out.push_back(prog);
    return out;
  }
  void ClearRecord() {
    for (auto& e : sfs::directory_iterator(record.path)) sfs::remove_all(e.path());
  }

  TempDir record, tmp, data;
  EnvGuard env_;
  std::unique_ptr<store::Store> st;
  adapter::Registry reg;
};

// Text that cannot go on a command line: well over the 128 KiB one argument may hold.
std::string LargePrompt() {
  std::string p = "-começa com um traço\n";
  while (p.size() < 300 * 1024) p += "[user/text] linha " + std::to_string(p.size()) + " da transcrição\n";
  return p;
}

}  // namespace

TEST_F(RunnerTest, TheSettingPicksTheAdapterAtEachRunAndThePromptGoesOnStandardInput) {
  headless::Runner runner(st.get(), &reg);
  const std::string prompt = LargePrompt();
  for (auto [id, prog] : kPrograms) {
    ClearRecord();
    ASSERT_TRUE(st->SetSetting("headless_adapter", id));
    auto answer = runner.Run({}, {.prompt = prompt});
    ASSERT_TRUE(answer) << id << ": " << answer.error().Text();
    EXPECT_EQ(*answer, "a resposta") << id;
    EXPECT_EQ(Ran(), std::vector<std::string>{prog}) << id;
    EXPECT_TRUE(ReadText(record / (std::string(prog) + ".stdin")) == prompt)
        << id << ": the prompt did not arrive whole";
    for (const auto& arg : ReadList(record / (std::string(prog) + ".args")))
      EXPECT_LT(arg.size(), 1000u) << id << ": the prompt went on the command line";
  }

  // With no setting the default, claude-code; a caller may name another.
  ClearRecord();
  auto fresh = store::Store::Open(tmp / "other.db");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(headless::Runner(fresh->get(), &reg).Run({}, {.prompt = "p"}));
  EXPECT_EQ(Ran(), std::vector<std::string>{"claude"});
  ClearRecord();
  ASSERT_TRUE(runner.Run({}, {.prompt = "p", .adapter_id = "codex", .model = "gpt-x"}));
  EXPECT_EQ(Ran(), std::vector<std::string>{"codex"});
  auto args = ReadList(record / "codex.args");
  EXPECT_NE(std::find(args.begin(), args.end(), "gpt-x"), args.end());
}

TEST_F(RunnerTest, RefusalsRunNothing) {
  headless::Runner runner(st.get(), &reg);
  struct Case {
    const char* setting;
    std::string prompt;
    const char* want;
  };
  const Case cases[] = {
      {"nope", "p", "adaptador headless desconhecido: nope"},
      {"mute", "p", "adaptador mute não roda headless"},
      {"claude-code", " \n\t", "prompt headless vazio"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(st->SetSetting("headless_adapter", c.setting));
    auto got = runner.Run({}, {.prompt = c.prompt});
    ASSERT_FALSE(got) << c.setting;
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_TRUE(got.error().Is(ErrorKind::Invalid));
    EXPECT_TRUE(Ran().empty()) << c.setting;
  }
  auto no_registry = headless::Runner(st.get(), nullptr).Run({}, {.prompt = "p", .adapter_id = "claude-code"});
  ASSERT_FALSE(no_registry);
  EXPECT_EQ(no_registry.error().Text(), "adaptador headless desconhecido: claude-code");
}

TEST_F(RunnerTest, AFailedProgramIsReportedWithTheAdapter) {
  env_.Set("FAKE_EXIT", "3");
  auto got = headless::Runner(st.get(), &reg).Run({}, {.prompt = "p", .adapter_id = "opencode"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "opencode: exit status 3");

  // What the program last said on standard error says why, its tokens masked.
  // Each program reports a failed model in its own way (its error JSON, its
  // error event, an error reply that exits 0); the run says why either way.
  env_.Unset("FAKE_EXIT");
  env_.Set("FAKE_ANSWER_CMD",
           "echo 'aviso antigo' >&2; echo 'limite de uso da chave ghp_abcdefghijklmnopqrstuvwxyz123456'; exit 2");
  for (auto [id, prog] : kPrograms) {
    auto why = headless::Runner(st.get(), &reg).Run({}, {.prompt = "p", .adapter_id = id});
    ASSERT_FALSE(why) << id;
    EXPECT_NE(why.error().Text().find("limite de uso da chave ghp_****"), std::string::npos) << prog;
    EXPECT_EQ(why.error().Text().rfind(std::string(id) + ": ", 0), 0u) << prog;
    EXPECT_EQ(why.error().Text().find("ghp_abc"), std::string::npos) << prog;
  }
  env_.Unset("FAKE_ANSWER_CMD");
}

TEST_F(RunnerTest, TheTimeLimitComesFromTheSettingAtEachRun) {
  headless::Runner runner(st.get(), &reg);
  EXPECT_EQ(runner.TimeLimit(), 600s);  // no setting yet
  const std::pair<const char*, std::chrono::seconds> cases[] = {
      {"45", 45s}, {"7200", 7200s}, {"10", 600s}, {"muito", 600s}, {"30", 30s}};
  for (auto [text, want] : cases) {
    ASSERT_TRUE(st->SetSetting("headless_timeout_s", text));
    EXPECT_EQ(runner.TimeLimit(), want) << text;
  }
  EXPECT_EQ(headless::Runner(nullptr, &reg).TimeLimit(), 600s);
  EXPECT_EQ(headless::Runner(st.get(), &reg, 1500ms).TimeLimit(), 1500ms);
}

// The limit kills the program with the child it waits in, and the run fails
// with the limit in seconds. A question's own limit replaces the runner's;
// the runner as an Ask answers the same way.
TEST_F(RunnerTest, ARunPastTheTimeLimitIsKilledWithItsChildren) {
  env_.Set("FAKE_SLEEP", "120");
  headless::Runner limited(st.get(), &reg, 2s);
  headless::Runner by_setting(st.get(), &reg);  // 600 s
  struct Case {
    const headless::Runner* runner;
    std::optional<std::chrono::milliseconds> own;
    const char* id;
    const char* want;
  };
  const Case cases[] = {
      {&limited, std::nullopt, "claude-code", "tempo esgotado após 2 s"},
      {&limited, std::nullopt, "codex", "tempo esgotado após 2 s"},
      {&by_setting, 1s, "claude-code", "tempo esgotado após 1 s"},
      {&limited, 1s, "codex", "tempo esgotado após 1 s"},
  };
  for (const auto& c : cases) {
    ClearRecord();
    headless::Ask ask = c.runner->AsAsk();
    auto got = ask({}, {.prompt = "p", .adapter_id = c.id, .limit = c.own});
    ASSERT_FALSE(got) << c.id << " " << c.want;
    EXPECT_EQ(got.error().Text(), c.want) << c.id;
    EXPECT_FALSE(got.error().Is(ErrorKind::Canceled)) << c.id;
    std::string prog = c.id == std::string("codex") ? "codex" : "claude";
    pid_t child = testing_fakes::ChildPid(record.path, prog);
    ASSERT_GT(child, 0) << c.id << ": the fake never started waiting";
    EXPECT_TRUE(testing_fakes::Gone(child)) << c.id << ": the fake's child outlived the limit";
  }
}

TEST_F(RunnerTest, TheCallerCancels) {
  env_.Set("FAKE_SLEEP", "120");
  headless::Runner runner(st.get(), &reg);
  std::stop_source stop;
  std::jthread canceller([&](std::stop_token done) {
    while (!done.stop_requested() && testing_fakes::ChildPid(record.path, "claude") == 0)
      std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  auto got = runner.Run(stop.get_token(), {.prompt = "p"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "execução cancelada");
  EXPECT_TRUE(got.error().Is(ErrorKind::Canceled));
  pid_t child = testing_fakes::ChildPid(record.path, "claude");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(testing_fakes::Gone(child));

  std::stop_source already;
  already.request_stop();
  auto early = runner.Run(already.get_token(), {.prompt = "p"});
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(ErrorKind::Canceled));
}

TEST_F(RunnerTest, LogsNeitherThePromptNorTheAnswer) {
  env_.Set("FAKE_ANSWER", "RESPOSTA-SECRETA");
  headless::Runner runner(st.get(), &reg);
  ::testing::internal::CaptureStderr();
  auto ok = runner.Run({}, {.prompt = "PROMPT-SECRETO"});
  env_.Set("FAKE_EXIT", "1");
  auto failed = runner.Run({}, {.prompt = "PROMPT-SECRETO"});
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok);
  ASSERT_FALSE(failed);
  EXPECT_NE(log.find("headless: claude-code"), std::string::npos) << log;
  EXPECT_EQ(log.find("PROMPT-SECRETO"), std::string::npos) << log;
  EXPECT_EQ(log.find("RESPOSTA-SECRETA"), std::string::npos) << log;
}

// Every CLI's session of one of our runs is remembered by the id the CLI
// reported, so that the import passes it over; a failed run's too.
TEST_F(RunnerTest, TheSessionEachProgramReportsIsRemembered) {
  headless::Runner runner(st.get(), &reg);
  struct Case {
    const char* id;
    const char* session;  // in the shape the program's own ids have
    bool fails;
  };
  const Case cases[] = {
      {"claude-code", "53b84cde-199d-4e05-b03a-7ff2c1ba6e8b", false},
      {"codex", "01a279cd-ab07-7452-b297-a1c633e2cf5e", false},
      {"gemini", "bc8e5602-e822-4b09-b347-362bbfdbc222", false},
      {"opencode", "ses_d862ffc32ffeFJGCM1Weae5r0p", false},
      {"pidev", "01a279d1-1dff-77aa-8fea-f3692f11dca4", false},
      {"claude-code", "0a8c1d2e-0000-4000-8000-000000000001", true},
      {"codex", "0a8c1d2e-0000-4000-8000-000000000002", true},
      {"gemini", "0a8c1d2e-0000-4000-8000-000000000003", true},  // its JSON then goes to standard error
      {"opencode", "ses_failedrun0000000000000000", true},
      {"pidev", "0a8c1d2e-0000-4000-8000-000000000005", true},
  };
  auto remembered = [&] {
    auto c = st->Acquire();
    store::Stmt q(c.db(), "SELECT COUNT(*) FROM headless_sessions");
    EXPECT_TRUE(q.Step());
    return q.Int(0);
  };
  for (const auto& c : cases) {
    env_.Set("FAKE_SESSION_ID", c.session);
    env_.Set("FAKE_EXIT", c.fails ? "3" : "0");
    EXPECT_FALSE(store::IsHeadlessSession(*st, c.session)) << c.id;
    const int64_t before = remembered();
    auto got = runner.Run({}, {.prompt = "p", .adapter_id = c.id});
    EXPECT_EQ(bool(got), !c.fails) << c.id;
    if (reg.Get(c.id)->Capabilities().OwnSessionID) {
      // Given the id we chose and recorded before the start, the program's own is never used.
      EXPECT_EQ(remembered(), before + 1) << c.id;
      EXPECT_FALSE(store::IsHeadlessSession(*st, c.session)) << c.id;
    } else {
      EXPECT_TRUE(store::IsHeadlessSession(*st, c.session)) << c.id << (c.fails ? " (failed run)" : "");
    }
  }
  // Only what the programs reported.
  EXPECT_FALSE(store::IsHeadlessSession(*st, "fake"));

  // Without a store nothing is remembered, and the run still answers.
  env_.Set("FAKE_EXIT", "0");
  env_.Set("FAKE_SESSION_ID", "0a8c1d2e-0000-4000-8000-0000000000ff");
  ASSERT_TRUE(headless::Runner(nullptr, &reg).Run({}, {.prompt = "p", .adapter_id = "claude-code"}));
  EXPECT_FALSE(store::IsHeadlessSession(*st, "0a8c1d2e-0000-4000-8000-0000000000ff"));
}

// Gemini keeps a session per project folder, named in its projects file: a
// run in a private folder also has that folder's name remembered.
TEST_F(RunnerTest, GeminiRunsInAPrivateFolderRememberTheirProjectFolder) {
  TempDir home;
  sfs::create_directories(home / ".gemini/tmp");
  env_.Set("HOME", home.path);
  env_.Set("FAKE_PROJECTS", home / ".gemini/projects.json");
  adapter::Registry with_home;
  adapter::RegisterDefaults(with_home, {"", data.path});
  ASSERT_TRUE(headless::Runner(st.get(), &with_home).Run({}, {.prompt = "p", .adapter_id = "gemini"}));
  auto projects = nlohmann::json::parse(ReadText(home / ".gemini/projects.json"));
  ASSERT_EQ(projects["projects"].size(), 1u);
  std::string folder = projects["projects"].begin().value();
  EXPECT_EQ(folder.rfind("kelvra-gemini-", 0), 0u) << folder;
  EXPECT_TRUE(store::IsHeadlessSession(*st, folder));
  // The chat's id, given at the start, and the folder.
  auto c = st->Acquire();
  store::Stmt q(c.db(), "SELECT COUNT(*) FROM headless_sessions WHERE adapter = 'gemini'");
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.Int(0), 2);
}
