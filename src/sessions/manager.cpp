/*
 * Runs each agent on a pseudo-terminal with a detached reader thread that keeps recent output and
 * offers every chunk to the subscribers. When the terminal ends, that same thread runs OnExit,
 * which reaps the program, stops context tracking, drops the session from the map, saves the
 * result and publishes the end. mu_ guards the session map and the reader count, while each
 * session has its own locks for output, tracking and typed text. Callers hold sessions by shared
 * pointer, so an entry may leave the map while they still use it.
 */
#include "sessions/manager.h"

#include <fmt/core.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/fs.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/text.h"
#include "sessions/session.h"
#include "store/session_output.h"
#include "store/sessions.h"
#include "store/store.h"

namespace kelvra::sessions {

Manager::Manager(store::Store* st, bus::Bus* bus) : store_(st), bus_(bus) {}

Manager::~Manager() {
  std::unique_lock lk(mu_);
  // The negative pid addresses the whole process group, so helpers the agent started in it are
  // killed too.
  for (auto& [_, s] : sessions_)
    if (s->proc.pid > 0) ::kill(-s->proc.pid, SIGKILL);
  // The wait gives up mu_ while it sleeps; the readers need that lock in OnExit to remove their
  // sessions.
  readers_done_.wait(lk, [&] { return readers_ == 0; });
}

std::shared_ptr<Manager::Session> Manager::get(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

bool Manager::Running(const std::string& id) { return get(id) != nullptr; }

static Error NotRunning(const std::string& id) { return Error(fmt::format("sessão {} não está rodando", id)); }

Status Manager::Spawn(const std::string& id, adapter::CmdSpec cmd) {
  // Held from the duplicate check until the map entry exists, so two calls with one id cannot both
  // start a program.
  std::lock_guard lk(mu_);
  if (sessions_.count(id)) return Fail(fmt::format("sessão {} já está rodando", id));
  auto proc = StartOnPty(cmd.Path, cmd.Args, cmd.Env, cmd.Dir);
  if (!proc) {
    // No reader exists yet to run the cleanup on exit, so it happens here.
    if (cmd.Cleanup) (void)cmd.Cleanup();
    return Fail(Wrap("pty.Start", proc.error()));
  }
  auto s = std::make_shared<Session>();
  s->id = id;
  s->proc = *proc;
  s->cleanup = std::move(cmd.Cleanup);
  sessions_[id] = s;
  // Counted before the thread starts, so the destructor also waits for a reader that has not run
  // yet.
  ++readers_;
  std::thread([this, s] {
    Guarded("pty", [&] { ReadLoop(s); });
    std::lock_guard lk(mu_);
    // Notified with mu_ still held: otherwise the destructor could finish and destroy the
    // condition variable during the call.
    if (--readers_ == 0) readers_done_.notify_all();
  }).detach();
  return Ok();
}

Status Manager::SpawnWithAdapter(const std::string& id, const adapter::Adapter* ad, adapter::CmdSpec cmd,
                                 adapter::SessionRef ref) {
  if (auto st = Spawn(id, std::move(cmd)); !st) return st;
  auto s = get(id);
  // A short-lived program may already have ended and left the map; that is still a successful
  // spawn.
  if (!s || !ad) return Ok();
  std::lock_guard lk(s->track_mu);
  s->tracker = std::thread([this, s, ad, ref] {
    Guarded("context", [&] {
      for (;;) {
        TrackContext(s->id, ref, ad);
        std::unique_lock lk(s->track_mu);
        // Returns true as soon as OnExit sets track_stop, so ending a session does not wait out
        // the 10 s period.
        if (s->track_cv.wait_for(lk, std::chrono::milliseconds(kContextIntervalMs), [&] { return s->track_stop; }))
          return;
      }
    });
  });
  return Ok();
}

void Manager::ReadLoop(std::shared_ptr<Session> s) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(s->proc.master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // On Linux, reading the master fails with EIO once the last process has closed the terminal,
    // so an error ends the loop just as end of file does.
    if (n <= 0) break;
    auto chunk = std::make_shared<const std::string>(buf, static_cast<size_t>(n));
    // One lock covers both the stored output and the offers, so Subscribe sees a chunk either in
    // its replay or as a new one, not twice and not missing.
    std::lock_guard lk(s->mu);
    s->raw.append(*chunk);
    // Trim in bulk: what a subscriber sees is always the last kReplayBytes.
    if (s->raw.size() > 2 * kReplayBytes) s->raw.erase(0, s->raw.size() - kReplayBytes);
    for (auto& [_, sub] : s->subs) sub->Offer(chunk);
  }
  OnExit(s);
}

void Manager::OnExit(const std::shared_ptr<Session>& s) {
  {
    std::lock_guard lk(s->mu);
    if (s->closed) return;
    s->closed = true;
    for (auto& [_, sub] : s->subs) sub->Close();
    s->subs.clear();  // each unsubscribe action still joins its own delivery thread
  }
  // Closing the master hangs up the terminal before the wait below, which blocks until the program
  // itself has ended.
  close(s->proc.master);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(s->proc.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Runs after the wait, so what the command set up stays in place while the program lives.
  if (s->cleanup) (void)s->cleanup();
  {
    std::lock_guard lk(s->track_mu);
    s->track_stop = true;
  }
  s->track_cv.notify_all();
  // The tracker is joined with track_mu released, because it must take that lock to see the stop
  // flag.
  if (s->tracker.joinable()) s->tracker.join();
  {
    std::lock_guard lk(mu_);
    sessions_.erase(s->id);
  }
  if (store_) {
    std::string tail;
    bool stopped;
    {
      std::lock_guard lk(s->mu);
      stopped = s->stopped_by_user;
      tail = TailBytes(s->raw, store::kSessionOutputBytes);
    }
    if (auto st = store::SaveSessionOutput(*store_, s->id, tail); !st)
      Logf("pty: saída da sessão {} não guardada: {}", s->id, st.error().Text());
    std::optional<int64_t> code, sig;
    // Either an exit code or a signal number is recorded; if waitpid failed, both stay empty.
    if (waited > 0 && WIFEXITED(status)) code = WEXITSTATUS(status);
    if (waited > 0 && WIFSIGNALED(status)) sig = WTERMSIG(status);
    (void)store::RecordSessionExit(*store_, s->id, code, sig, stopped ? kStoppedByUserNote : "");
  }
  // Published after the store calls, so a listener that reads the session finds its exit already
  // handled.
  if (bus_) bus_->Publish(bus::events::kSessionEnded, bus::events::SessionEnded(s->id));
}

std::function<void()> Manager::Subscribe(const std::string& id, std::function<void(const Chunk&)> deliver) {
  auto s = get(id);
  if (!s) return [] {};
  auto sub = std::make_shared<Subscriber>();
  uint64_t num;
  {
    std::lock_guard lk(s->mu);
    if (s->closed) return [] {};
    num = s->nextID++;
    // The replay is queued before the subscriber is registered, which puts it ahead of any new
    // chunk.
    if (!s->raw.empty()) {
      size_t from = s->raw.size() > kReplayBytes ? s->raw.size() - kReplayBytes : 0;
      sub->queue.push_back(std::make_shared<const std::string>(s->raw.substr(from)));
    }
    s->subs[num] = sub;
  }
  sub->delivery = std::thread([sub, deliver = std::move(deliver)] {
    Guarded("pty", [&] {
      for (;;) {
        Chunk c;
        {
          std::unique_lock lk(sub->mu);
          sub->cv.wait(lk, [&] { return !sub->queue.empty() || sub->closed; });
          if (sub->queue.empty()) return;  // closed and drained
          c = std::move(sub->queue.front());
          sub->queue.pop_front();
          // A subscriber that fell behind gets what waits in one delivery
          // (bytes and order unchanged), which keeps a busy terminal cheap.
          if (!sub->queue.empty() && c->size() < kCoalesceBytes) {
            auto merged = std::make_shared<std::string>(*c);
            // The sum may reach 65536 but not pass it: up to 16 full reads of 4096 bytes go out
            // together, while a chunk already that large goes alone.
            while (!sub->queue.empty() && merged->size() + sub->queue.front()->size() <= kCoalesceBytes) {
              merged->append(*sub->queue.front());
              sub->queue.pop_front();
            }
            c = std::move(merged);
          }
        }
        // Called with no lock held, so a slow subscriber does not block the reader on sub->mu.
        deliver(c);
      }
    });
  });
  // The action owns references to the session and the subscriber, so it still works after the
  // session has ended.
  return [s, sub, num] {
    {
      std::lock_guard lk(s->mu);
      s->subs.erase(num);
    }
    sub->Close();
    if (sub->delivery.joinable()) {
      // A thread cannot join itself, so a subscriber that unsubscribes from within deliver is
      // detached instead.
      if (sub->delivery.get_id() == std::this_thread::get_id())
        sub->delivery.detach();
      else
        sub->delivery.join();
    }
  };
}

Status Manager::Write(const std::string& id, std::string_view data) {
  auto s = get(id);
  if (!s) return Fail(NotRunning(id));
  size_t off = 0;
  // The terminal may accept only part of the data; the loop goes on from the first byte not yet
  // taken.
  while (off < data.size()) {
    ssize_t n = write(s->proc.master, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("write " + id + ": " + fs::ErrnoText(errno));
    off += static_cast<size_t>(n);
  }
  TitleFromTyping(*s, data);
  return Ok();
}

void Manager::TitleFromTyping(Session& s, std::string_view data) {
  std::optional<std::string> title;
  {
    std::lock_guard lk(s.typed_mu);
    // Once the first line is complete, later keystrokes skip the title work.
    if (s.typed.Done()) return;
    title = s.typed.Feed(data);
  }
  if (!title || !store_) return;
  // A title given at launch, or by the user since, stays.
  auto set = store::SetSessionTitleIfEmpty(*store_, s.id, *title);
  // Announced only when the store reports that the title was really set.
  if (set && *set && bus_) bus_->Publish(bus::events::kSessionUpdated, bus::events::SessionUpdated(s.id));
}

Status Manager::Resize(const std::string& id, uint16_t cols, uint16_t rows) {
  auto s = get(id);
  if (!s) return Fail(NotRunning(id));
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (ioctl(s->proc.master, TIOCSWINSZ, &ws) != 0) return Fail("ioctl TIOCSWINSZ: " + fs::ErrnoText(errno));
  return Ok();
}

Status Manager::Kill(const std::string& id) {
  auto s = get(id);
  if (!s) return Fail(NotRunning(id));
  pid_t pid = s->proc.pid;
  if (pid <= 0) return Ok();
  {
    std::lock_guard lk(s->mu);
    // Set before the signal goes out, so OnExit finds the flag even if the program ends at once.
    s->stopped_by_user = true;
  }
  if (kill(-pid, SIGTERM) == 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Signal 0 only tests whether the group exists; it vanishes once its members are gone and
      // OnExit has reaped the leader.
      if (kill(-pid, 0) != 0 && errno == ESRCH) return Ok();
    }
    kill(-pid, SIGKILL);
    return Ok();
  }
  if (errno == ESRCH) return Ok();
  // The group could not be signalled for another reason, so the program alone is killed.
  kill(pid, SIGKILL);
  return Ok();
}

}  // namespace kelvra::sessions
