// The headless runner against the fake CLIs: the adapter named by the setting
// at run time, the prompt on standard input, the time limit that kills the
// whole process group, cancellation, refusals and what it logs.
#include "headless/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "adapter/defaults.h"
#include "support/fakes.h"
#include "adapter/registry.h"
#include "fakes/child.h"
#include "store/store.h"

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
    auto answer = runner.Run({}, prompt);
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
  ASSERT_TRUE(headless::Runner(fresh->get(), &reg).Run({}, "p"));
  EXPECT_EQ(Ran(), std::vector<std::string>{"claude"});
  ClearRecord();
  ASSERT_TRUE(runner.Run({}, "p", headless::RunOpts{.adapter_id = "codex", .model = "gpt-x"}));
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
    auto got = runner.Run({}, c.prompt);
    ASSERT_FALSE(got) << c.setting;
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_TRUE(got.error().Is(ErrorKind::Invalid));
    EXPECT_TRUE(Ran().empty()) << c.setting;
  }
  auto no_registry = headless::Runner(st.get(), nullptr).Run({}, "p", headless::RunOpts{.adapter_id = "claude-code"});
  ASSERT_FALSE(no_registry);
  EXPECT_EQ(no_registry.error().Text(), "adaptador headless desconhecido: claude-code");
}

TEST_F(RunnerTest, AFailedProgramIsReportedWithTheAdapter) {
  env_.Set("FAKE_EXIT", "3");
  auto got = headless::Runner(st.get(), &reg).Run({}, "p", headless::RunOpts{.adapter_id = "opencode"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "opencode: exit status 3");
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
// with the limit in seconds.
TEST_F(RunnerTest, ARunPastTheTimeLimitIsKilledWithItsChildren) {
  env_.Set("FAKE_SLEEP", "120");
  headless::Runner runner(st.get(), &reg, 2s);
  for (const char* id : {"claude-code", "codex"}) {
    ClearRecord();
    auto got = runner.Run({}, "p", headless::RunOpts{.adapter_id = id});
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error().Text(), "tempo esgotado após 2 s") << id;
    EXPECT_FALSE(got.error().Is(ErrorKind::Canceled)) << id;
    std::string prog = id == std::string("codex") ? "codex" : "claude";
    pid_t child = testing_fakes::ChildPid(record.path, prog);
    ASSERT_GT(child, 0) << id << ": the fake never started waiting";
    EXPECT_TRUE(testing_fakes::Gone(child)) << id << ": the fake's child outlived the limit";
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
  auto got = runner.Run(stop.get_token(), "p");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "execução cancelada");
  EXPECT_TRUE(got.error().Is(ErrorKind::Canceled));
  pid_t child = testing_fakes::ChildPid(record.path, "claude");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(testing_fakes::Gone(child));

  std::stop_source already;
  already.request_stop();
  auto early = runner.Run(already.get_token(), "p");
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(ErrorKind::Canceled));
}

TEST_F(RunnerTest, LogsNeitherThePromptNorTheAnswer) {
  env_.Set("FAKE_ANSWER", "RESPOSTA-SECRETA");
  headless::Runner runner(st.get(), &reg);
  ::testing::internal::CaptureStderr();
  auto ok = runner.Run({}, "PROMPT-SECRETO");
  env_.Set("FAKE_EXIT", "1");
  auto failed = runner.Run({}, "PROMPT-SECRETO");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok);
  ASSERT_FALSE(failed);
  EXPECT_NE(log.find("headless: claude-code"), std::string::npos) << log;
  EXPECT_EQ(log.find("PROMPT-SECRETO"), std::string::npos) << log;
  EXPECT_EQ(log.find("RESPOSTA-SECRETA"), std::string::npos) << log;
}
