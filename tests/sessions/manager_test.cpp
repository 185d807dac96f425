// The PTY manager with real pseudo-terminals and real child processes.
#include "sessions/manager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "bus/bus.h"
#include "store/session_output.h"
#include "store/sessions.h"
#include "store/store.h"
#include "support/temp_dir.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

// The script is passed as one argument to sh -c. The last member is the cleanup callback, null
// here; tests that need one set it afterwards.
adapter::CmdSpec Sh(const std::string& script) { return {"/bin/sh", {"-c", script}, {}, "", nullptr}; }

// Collects what a subscriber receives.
struct Collector {
  // Guards chunks: the callback adds to them while the test thread waits or reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> chunks;
  // Takes the lock itself, so a caller already holding mu would deadlock.
  std::string All() {
    std::lock_guard lk(mu);
    std::string s;
    for (auto& c : chunks) s += c;
    return s;
  }
  // Joins all chunks before searching, because the terminal may split the text anywhere and a
  // needle can span two chunks.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds t = 10s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, t, [&] {
      std::string s;
      for (auto& c : chunks) s += c;
      return s.find(needle) != std::string::npos;
    });
  }
  // The callback holds a pointer to this collector, so the collector has to outlive the
  // subscription. The tests unsubscribe before it leaves scope.
  std::function<void(const sessions::Chunk&)> Fn() {
    return [this](const sessions::Chunk& c) {
      std::lock_guard lk(mu);
      chunks.push_back(*c);
      cv.notify_all();
    };
  }
};

class Wrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    st = std::move(*store::Store::Open(dir.File("kelvra.db")));
    mgr = std::make_unique<sessions::Manager>(st.get(), &bus);
    // Subscribed before any session exists, so no event of a test can be published ahead of it.
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
  }
  std::string NewSession() {
    store::Session s;
    s.Adapter = "claude-code";
    s.Mode = "wrapper";
    return store::CreateSession(*st, s)->ID;
  }
  // Waits for the next event of that type.
  bus::EventPtr NextEvent(const std::string& type, std::chrono::seconds t = 10s) {
    auto deadline = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto ev = events->TryNext()) {
        if (ev->Type == type) return ev;
        // Events of other types are thrown away here. A test that waits for two types must ask in
        // the order they are published, as with session.updated before session.ended.
        continue;
      }
      std::this_thread::sleep_for(5ms);
    }
    return nullptr;
  }
  // Polls for up to ten seconds (1000 rounds of 10 ms). A failed ASSERT leaves just this helper,
  // and the calling test goes on.
  void WaitEnded(const std::string& id) {
    for (int i = 0; i < 1000 && mgr->Running(id); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(mgr->Running(id));
  }
  // Members are destroyed from the bottom up: the manager goes first, while the store and bus it
  // was given pointers to still exist, and the folder goes after the store that keeps its database
  // there.
  TempDir dir;
  std::unique_ptr<store::Store> st;
  bus::Bus bus;
  std::unique_ptr<bus::Subscription> events;
  std::unique_ptr<sessions::Manager> mgr;
};

// The count includes "." and "..", and for /proc/self/fd also the descriptor opendir itself holds.
// It suits comparing two readings, not stating an absolute number. A folder that cannot be opened
// counts as 0.
size_t CountEntries(const char* path) {
  size_t n = 0;
  if (DIR* d = opendir(path)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace

TEST_F(Wrapper, ReplayThenLiveOutputAndInput) {
  std::string id = NewSession();
  // Echo is turned off before the banner, so what is typed later does not come back as output. The
  // final sleep keeps the session running while the checks are made.
  ASSERT_TRUE(mgr->Spawn(id, Sh("stty -echo; printf 'banner\\n'; read x; echo \"got $x\"; sleep 30")));
  Collector early;
  auto unsub_early = mgr->Subscribe(id, early.Fn());
  ASSERT_TRUE(early.WaitFor("banner"));
  Collector late;  // joins after the banner: gets it first, as one chunk
  auto unsub_late = mgr->Subscribe(id, late.Fn());
  ASSERT_TRUE(late.WaitFor("banner"));
  ASSERT_TRUE(mgr->Write(id, "olá\n"));
  ASSERT_TRUE(late.WaitFor("got olá"));
  ASSERT_TRUE(early.WaitFor("got olá"));
  {
    std::lock_guard lk(late.mu);
    // The script prints a bare \n; the terminal's output processing turns it into \r\n.
    EXPECT_EQ(late.chunks.front(), "banner\r\n");
  }
  // An id can run one program at a time: the second Spawn is refused while the first is alive.
  auto again = mgr->Spawn(id, Sh("true"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "sessão " + id + " já está rodando");
  unsub_early();
  unsub_late();
  ASSERT_TRUE(mgr->Kill(id));
  WaitEnded(id);
  auto ev = NextEvent("session.ended");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Payload["id"], id);
  EXPECT_EQ(store::GetSession(*st, id)->Status, "ended");
  auto w = mgr->Write(id, "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "sessão " + id + " não está rodando");
  // A subscriber of a session that has exited is never called.
  Collector none;
  // Subscribing to an ended session still returns a function that can be called, here at once.
  mgr->Subscribe(id, none.Fn())();
  EXPECT_TRUE(none.All().empty());
}

TEST_F(Wrapper, ReplayIsExactlyTheLastTwoMebibytes) {
  std::string id = NewSession();
  // Raw mode stops the terminal from turning \n into \r\n, so the output can be computed byte for
  // byte. The numbers and END come to 2,688,898 bytes, more than the replay holds, so the
  // beginning has to drop out.
  ASSERT_TRUE(mgr->Spawn(id, Sh("stty raw -echo; seq 1 400000; printf END; sleep 30")));
  std::string expected;
  for (int i = 1; i <= 400000; ++i) expected += std::to_string(i) + "\n";
  expected += "END";
  expected = expected.substr(expected.size() - sessions::kReplayBytes);
  std::string first;
  // Each round joins as a new subscriber, whose first chunk is the replay. A replay taken while
  // seq is still printing does not end in END and is discarded, then the next round tries again.
  for (int i = 0; i < 500; ++i) {
    Collector c;
    auto unsub = mgr->Subscribe(id, c.Fn());
    c.WaitFor("", 2s);
    unsub();
    std::lock_guard lk(c.mu);
    if (!c.chunks.empty() && c.chunks.front().size() >= 3 &&
        c.chunks.front().compare(c.chunks.front().size() - 3, 3, "END") == 0) {
      first = c.chunks.front();
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(first.size(), sessions::kReplayBytes);
  // Compared as a boolean so that a mismatch does not print two strings of megabytes.
  EXPECT_TRUE(first == expected);
  mgr->Kill(id);
  WaitEnded(id);
}

TEST_F(Wrapper, ResizeIsSeenByTheChild) {
  std::string id = NewSession();
  // The script asks for the size only after reading a line, so the resize is in place before stty
  // looks.
  ASSERT_TRUE(mgr->Spawn(id, Sh("stty -echo; echo ready; read x; stty size; sleep 30")));
  Collector c;
  auto unsub = mgr->Subscribe(id, c.Fn());
  ASSERT_TRUE(c.WaitFor("ready"));
  ASSERT_TRUE(mgr->Resize(id, 120, 40));
  ASSERT_TRUE(mgr->Write(id, "\n"));
  // Resize takes columns then rows, while stty size prints rows then columns.
  EXPECT_TRUE(c.WaitFor("40 120")) << c.All();
  unsub();
  mgr->Kill(id);
  WaitEnded(id);
}

TEST_F(Wrapper, KillEscalatesWhenTermIsIgnored) {
  std::string id = NewSession();
  // "ready" is printed after the trap is set, so waiting for it ensures that TERM is already
  // ignored when Kill is called.
  ASSERT_TRUE(mgr->Spawn(id, Sh("trap '' TERM; echo ready; while :; do sleep 1; done")));
  Collector c;
  auto unsub = mgr->Subscribe(id, c.Fn());
  ASSERT_TRUE(c.WaitFor("ready"));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(mgr->Kill(id));
  auto took = std::chrono::steady_clock::now() - t0;
  // Kill blocks while it gives TERM a chance, about three seconds, and returns after the stronger
  // signal. The bound is set 100 ms lower to allow for timing.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 5s);
  WaitEnded(id);
  EXPECT_TRUE(NextEvent("session.ended"));
  unsub();
  EXPECT_FALSE(mgr->Kill(id));
}

TEST_F(Wrapper, StalledSubscriberNeverHoldsUpOthers) {
  std::string id = NewSession();
  ASSERT_TRUE(mgr->Spawn(id, Sh("stty raw -echo; echo ready; read x; seq 1 100000; echo DONE; sleep 30")));
  std::promise<void> release;
  // A shared future can be copied into the callback and waited on many times. Once the promise is
  // set, later calls pass straight through.
  std::shared_future<void> released = release.get_future().share();
  auto unsub_stalled = mgr->Subscribe(id, [released](const sessions::Chunk&) { released.wait(); });
  Collector live;
  auto unsub_live = mgr->Subscribe(id, live.Fn());
  ASSERT_TRUE(live.WaitFor("ready"));
  // Sets off about 589 KB of output while the first callback is still blocked, so the live
  // subscriber gets DONE only if its delivery does not depend on the other one.
  ASSERT_TRUE(mgr->Write(id, "\n"));
  EXPECT_TRUE(live.WaitFor("DONE", 20s));
  // The blocked callback is let go before its subscription is ended.
  release.set_value();
  unsub_stalled();
  unsub_live();
  mgr->Kill(id);
  WaitEnded(id);
}

TEST_F(Wrapper, FailedStartRunsCleanup) {
  std::string id = NewSession();
  bool cleaned = false;
  // The callback sets a local flag, checked as soon as Spawn returns. A failed start must
  // therefore have run the cleanup by then, with no later step by the caller.
  adapter::CmdSpec cmd{"no-such-program-kelvra", {}, {}, "", [&] {
                         cleaned = true;
                         return kelvra::Ok();
                       }};
  auto r = mgr->Spawn(id, cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("pty.Start: ", 0), 0u) << r.error().Text();
  EXPECT_TRUE(cleaned);
  EXPECT_FALSE(mgr->Running(id));
}

TEST_F(Wrapper, NothingOutlivesItsSession) {
  auto settle = [] {
    std::this_thread::sleep_for(200ms);
    return std::make_pair(CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"));
  };
  // Warm up lazily created resources first.
  std::string warm = NewSession();
  ASSERT_TRUE(mgr->Spawn(warm, Sh("exit 0")));
  WaitEnded(warm);
  auto before = settle();
  for (int i = 0; i < 200; ++i) {
    std::string id = NewSession();
    bool cleaned = false;
    adapter::CmdSpec cmd = Sh("echo hi");
    cmd.Cleanup = [&] {
      cleaned = true;
      return kelvra::Ok();
    };
    ASSERT_TRUE(mgr->Spawn(id, cmd));
    Collector c;
    auto unsub = mgr->Subscribe(id, c.Fn());
    WaitEnded(id);
    unsub();
    // Checked without a wait of its own: once Running is false, the cleanup must already have
    // happened.
    ASSERT_TRUE(cleaned);
  }
  auto after = before;
  for (int i = 0; i < 25 && after != before; ++i) after = settle();
  EXPECT_EQ(after.first, before.first) << "file descriptors";
  EXPECT_EQ(after.second, before.second) << "threads";
  // With WNOHANG, waitpid returns 0 while a child is still running and -1 when there are no
  // children at all.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left to reap
}

TEST_F(Wrapper, ExitKeepsStatusOutputAndTheFirstTypedLineAsTitle) {
  st->SetDataDir(dir.path.string());
  std::string id = NewSession();
  // The message goes to stderr, which shares the terminal with stdout, so it ends up in the stored
  // output too.
  ASSERT_TRUE(mgr->Spawn(id, Sh("stty -echo; read x; echo \"not logged in: $x\" >&2; exit 3")));
  // Typed as a terminal sends it: the up arrow as an escape sequence, then the text, then Enter as
  // \r. The title must drop the arrow.
  ASSERT_TRUE(mgr->Write(id, "\x1b[Aentrar\r"));
  ASSERT_TRUE(NextEvent("session.updated"));
  ASSERT_TRUE(NextEvent("session.ended"));
  auto s = store::GetSession(*st, id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Title, "entrar");
  EXPECT_EQ(s->ExitCode, 3);
  EXPECT_FALSE(s->ExitSignal);
  EXPECT_EQ(s->EndNote, "");
  auto out = store::LoadSessionOutput(*st, id);
  ASSERT_TRUE(out);
  // Only the fixed part is searched, because $x still contains the raw bytes of the arrow key.
  EXPECT_NE(out->find("not logged in: "), std::string::npos);

  // A stop asked for is noted, with the signal that ended the program.
  std::string killed = NewSession();
  ASSERT_TRUE(mgr->Spawn(killed, Sh("sleep 30")));
  ASSERT_TRUE(mgr->Kill(killed));
  WaitEnded(killed);
  auto k = store::GetSession(*st, killed);
  // sleep does not resist TERM, so the stop ends there and no stronger signal is recorded.
  EXPECT_EQ(k->ExitSignal, SIGTERM);
  EXPECT_EQ(k->EndNote, sessions::kStoppedByUserNote);
  // A program ended by a signal does not count as failed when the user asked for the stop.
  EXPECT_FALSE(store::SessionFailed(*k));
}
