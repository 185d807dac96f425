// Child processes (capture, status, environment, cancellation of the whole
// group), search-path lookup and stop tokens with a time limit.
#include "core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/deadline.h"
#include "core/search_path.h"
#include "core/uuid.h"
#include "fakes/child.h"
#include "support/wait.h"

using namespace kelvra;
using namespace std::chrono_literals;

TEST(Process, CapturesOutputStatusEnvironmentAndFolder) {
  auto ok = RunProcess(Command{"sh",
                               {"-c", "printf 'out %s' \"$KELVRA_T\"; printf err >&2; pwd", "arg0"},
                               {"KELVRA_T=one two", "HOME=/replaced"},
                               "/tmp"});
  ASSERT_TRUE(ok.status) << ok.status.error().Text();
  EXPECT_EQ(ok.Stdout, "out one two/tmp\n");
  EXPECT_EQ(ok.Stderr, "err");

  // Arguments are passed one by one, never through a shell.
  auto args = RunProcess(Command{"printf", {"[%s]", "a b", "$HOME", "; rm -rf x"}, {}, {}});
  EXPECT_EQ(args.Stdout, "[a b][$HOME][; rm -rf x]");

  auto failed = RunProcess(Command{"sh", {"-c", "echo partial; exit 7"}, {}, {}});
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().Text(), "exit status 7");
  EXPECT_EQ(failed.ExitCode, 7);
  EXPECT_EQ(failed.Stdout, "partial\n");
  EXPECT_EQ(ok.ExitCode, 0);

  auto missing = RunProcess(Command{"kelvra-no-such-program", {}, {}, {}});
  ASSERT_FALSE(missing.status);
  EXPECT_NE(missing.ExitCode, 0) << "a program that never ran has no exit status of 0";
  EXPECT_EQ(missing.status.error().Text(), "exec: \"kelvra-no-such-program\": executable file not found in $PATH");

  auto bad_dir = RunProcess(Command{"true", {}, {}, "/nonexistent/dir"});
  ASSERT_FALSE(bad_dir.status);
  EXPECT_NE(bad_dir.status.error().Text().find("/nonexistent/dir"), std::string::npos);

  // Large output on both streams at once does not dead-lock.
  auto big = RunProcess(Command{"sh", {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"}, {}, {}});
  EXPECT_EQ(big.Stdout.size(), 3000000u);
  EXPECT_EQ(big.Stderr.size(), 3000000u);
}

TEST(Process, StandardInput) {
  // 3 MB through `cat`: more than both pipes hold, so input and output must
  // be served side by side.
  std::string big(3'000'000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> in;
    std::string want;
  };
  const Case cases[] = {
      {"no input is /dev/null", {"-c", "readlink /proc/self/fd/0"}, std::nullopt, "/dev/null\n"},
      {"input is a pipe", {"-c", "readlink /proc/self/fd/0 | cut -c1-5"}, "x", "pipe:\n"},
      {"empty input is at its end at once", {"-c", "cat; echo end"}, "", "end\n"},
      {"bytes arrive unchanged", {"-c", "cat"}, std::string("a\0b\n\n", 5), std::string("a\0b\n\n", 5)},
      {"large input while output flows", {"-c", "cat"}, big, big},
      // A program that never reads its input must not hold us up, nor its
      // end (EPIPE, SIGPIPE) count as a failure or end this process.
      {"unread input, output flowing", {"-c", "head -c 3000000 /dev/zero"}, big, std::string(3'000'000, '\0')},
      {"input unread by a program that exits", {"-c", "exit 0"}, big, ""},
  };
  for (const auto& c : cases) {
    Command cmd{"sh", c.args, {}, {}, c.in};
    auto res = RunProcess(cmd);
    ASSERT_TRUE(res.status) << c.name << ": " << res.status.error().Text();
    EXPECT_EQ(res.Stdout.size(), c.want.size()) << c.name;
    EXPECT_TRUE(res.Stdout == c.want) << c.name;
  }

  // A text too long for one argument (E2BIG) is why long prompts go on
  // standard input.
  std::string arg(200'000, 'a');
  auto refused = RunProcess(Command{"sh", {"-c", "true", arg}, {}, {}});
  ASSERT_FALSE(refused.status);
  EXPECT_NE(refused.status.error().Text().find("argument list too long"), std::string::npos)
      << refused.status.error().Text();
}

TEST(Process, MergeEnvReplacesOnlyTheSameKey) {
  setenv("KELVRA_MERGE_A", "old", 1);
  setenv("KELVRA_MERGE_AB", "kept", 1);
  auto env = MergeEnv({"KELVRA_MERGE_A=new", "KELVRA_NO_EQUALS", "KELVRA_MERGE_C=added"});
  unsetenv("KELVRA_MERGE_A");
  unsetenv("KELVRA_MERGE_AB");
  auto count = [&](const std::string& e) { return std::count(env.begin(), env.end(), e); };
  EXPECT_EQ(count("KELVRA_MERGE_A=new"), 1);
  EXPECT_EQ(count("KELVRA_MERGE_A=old"), 0);
  EXPECT_EQ(count("KELVRA_MERGE_AB=kept"), 1);
  EXPECT_EQ(count("KELVRA_NO_EQUALS"), 1);
  EXPECT_EQ(count("KELVRA_MERGE_C=added"), 1);
  // An entry without "=" must not stand in for every inherited variable.
  EXPECT_EQ(count("PATH=" + std::string(getenv("PATH"))), 1);
}

TEST(Process, InheritsNoDescriptorsBeyondTheStandardThree) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without close-on-exec, like a socket accepted by the server
  auto res = RunProcess(
      Command{"sh",
              {"-c", "if [ -e /proc/$$/fd/$0 ]; then echo leaked; else echo closed; fi", std::to_string(fds[1])},
              {},
              {}});
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(res.status) << res.status.error().Text();
  EXPECT_EQ(res.Stdout, "closed\n");
}

TEST(Process, StopKillsTheWholeGroup) {
  std::string pidfile = (std::filesystem::temp_directory_path() / ("kelvra-pid-" + NewUUID())).string();
  std::stop_source stop;
  // Cancels once the grandchild is running (its pid written).
  std::jthread canceller([&] {
    EXPECT_TRUE(WaitUntil([&] {
      pid_t pid = 0;
      return static_cast<bool>(std::ifstream(pidfile) >> pid) && pid > 0;
    })) << "the grandchild never started";
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // The grandchild holds the output pipe open; the kill must reach it too.
  auto res = RunProcess(Command{"sh", {"-c", "sleep 60 & echo $! > \"$0\"; wait", pidfile}, {}, {}}, stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(res.status);
  EXPECT_TRUE(res.status.error().Is(ErrorKind::Canceled));
  pid_t grandchild = 0;
  std::ifstream(pidfile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing_fakes::Gone(grandchild)) << "the sleeping grandchild survived";
  std::filesystem::remove(pidfile);

  std::stop_source already;
  already.request_stop();
  auto never = RunProcess(Command{"true", {}, {}, {}}, already.get_token());
  EXPECT_TRUE(!never.status && never.status.error().Is(ErrorKind::Canceled));
}

// A program that writes on and on (a version probe answered by a flood) is
// stopped at the cap instead of read into memory.
TEST(Process, OutputPastTheCapStopsTheProgram) {
  auto res = RunProcess(Command{.Path = "yes", .Args = {"saida"}, .MaxOutput = 1000});
  ASSERT_FALSE(res.status);
  EXPECT_EQ(res.status.error().Text(), "saída maior que 1000 bytes");
  EXPECT_EQ(res.Stdout.size(), 1000u);
  EXPECT_EQ(res.Stdout.substr(0, 12), "saida\nsaida\n");
  auto small = RunProcess(Command{.Path = "printf", .Args = {"1.2.3"}, .MaxOutput = 1000});
  ASSERT_TRUE(small.status);
  EXPECT_EQ(small.Stdout, "1.2.3");
}

TEST(Process, DeadlineFiresOnTimeOrWithItsParent) {
  Deadline quick({}, 200ms);
  auto res = RunProcess(Command{"sleep", {"30"}, {}, {}}, quick.Token());
  EXPECT_TRUE(quick.Expired());
  EXPECT_TRUE(!res.status && res.status.error().Is(ErrorKind::Canceled));

  std::stop_source parent;
  Deadline slow(parent.get_token(), 1h);
  EXPECT_FALSE(slow.Token().stop_requested());
  parent.request_stop();
  EXPECT_TRUE(slow.Token().stop_requested());
  EXPECT_FALSE(slow.Expired());
}

TEST(SearchPath, FindsExecutablesInOrder) {
  auto dir = std::filesystem::temp_directory_path() / ("kelvra-path-" + NewUUID());
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::ofstream(dir / "a/tool") << "not executable";
  std::ofstream(dir / "b/tool") << "#!/bin/sh\n";
  std::filesystem::permissions(dir / "b/tool", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir / "a/dirtool");
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", ((dir / "a").string() + ":" + (dir / "b").string()).c_str(), 1);
  auto found = LookPath("tool");
  auto dirtool = LookPath("dirtool");
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (dir / "b/tool").string());
  EXPECT_FALSE(dirtool);
  EXPECT_TRUE(LookPath((dir / "b/tool").string()));
  std::filesystem::remove_all(dir);
}
