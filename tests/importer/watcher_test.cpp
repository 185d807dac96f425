// The watcher: a burst of transcript writes gives one action after the quiet
// period; other files give none; new folders are watched.
#include "importer/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

void Touch(const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "{}\n"; }

struct Watched {
  TempDir dir;
  std::atomic<int> calls{0};
  std::unique_ptr<importer::Watcher> w;
  std::jthread loop;
  explicit Watched(std::chrono::milliseconds debounce, std::vector<adapter::WatchRoot> roots = {}) {
    std::filesystem::create_directories(dir.path / "proj");
    std::filesystem::create_directories(dir.path / "db" / "storage");
    if (roots.empty()) roots = {{dir.path.string(), {".jsonl"}}};
    for (auto& r : roots) r.Dir = (dir.path / r.Dir).string();
    auto made = importer::Watcher::Create(roots, debounce, [this] { ++calls; });
    EXPECT_TRUE(made);
    w = std::move(*made);
    loop = std::jthread([this](std::stop_token stop) { w->Run(stop); });
  }
  // Waits until the action ran `n` times, for at most a generous while.
  bool WaitFor(int n) {
    for (int i = 0; i < 200 && calls.load() < n; ++i) std::this_thread::sleep_for(25ms);
    return calls.load() >= n;
  }
};

TEST(Watcher, BurstOfTranscriptWritesGivesOneAction) {
  // A quiet period far longer than the gaps between the writes, so a slow
  // machine cannot split the burst.
  Watched w(1000ms);
  for (int i = 0; i < 3; ++i) {
    Touch(w.dir.path / "proj" / ("s" + std::to_string(i) + ".jsonl"));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(w.WaitFor(1));
  std::this_thread::sleep_for(1500ms);  // longer than the quiet period: no second action
  EXPECT_EQ(w.calls.load(), 1);
}

TEST(Watcher, OtherFilesGiveNoAction) {
  Watched w(100ms);
  Touch(w.dir.path / "proj" / "notes.txt");
  Touch(w.dir.path / "proj" / "s.jsonl.tmp");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(w.calls.load(), 0);
}

TEST(Watcher, WatchesFoldersCreatedLater) {
  Watched w(100ms);
  std::filesystem::create_directories(w.dir.path / "new" / "deeper");
  ASSERT_TRUE(w.WaitFor(1));  // a new folder may hold sessions already
  int after_folder = w.calls.load();
  Touch(w.dir.path / "new" / "deeper" / "s.jsonl");
  ASSERT_TRUE(w.WaitFor(after_folder + 1));
}

// Several CLIs at once, each with its own files: a database folder watched
// alone (its subfolders are not its sessions) beside a tree of transcripts.
TEST(Watcher, EachRootWithItsOwnFiles) {
  Watched w(100ms, {{"proj", {".jsonl"}}, {"db", {"opencode.db", "opencode.db-wal"}, false}});
  Touch(w.dir.path / "db" / "storage" / "opencode.db-wal");
  Touch(w.dir.path / "db" / "notes.jsonl");
  Touch(w.dir.path / "proj" / "x.db-wal");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(w.calls.load(), 0);
  Touch(w.dir.path / "db" / "opencode.db-wal");
  ASSERT_TRUE(w.WaitFor(1));
  int after_db = w.calls.load();
  Touch(w.dir.path / "proj" / "s.jsonl");
  ASSERT_TRUE(w.WaitFor(after_db + 1));
}

}  // namespace
