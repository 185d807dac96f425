/*
 * Watches directories through inotify and calls on_change_ once a burst of matching changes has
 * been quiet for debounce_. Create opens the descriptor and registers the roots that exist; Run
 * then polls, reads events and looks again for missing roots, all on its caller's thread. dirs_
 * ties a watch descriptor to its directory and root, which lets HandleEvents turn an event back
 * into a path and a list of suffixes.
 */
#include "importer/watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "core/fs.h"

namespace kelvra::importer {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;

// How often the loop looks at the stop token while nothing happens.
constexpr int kIdlePollMs = 250;
// How often roots that did not exist are looked for again.
constexpr std::chrono::seconds kRootRetry{30};

}  // namespace

Result<std::unique_ptr<Watcher>> Watcher::Create(std::vector<adapter::WatchRoot> roots,
                                                 std::chrono::milliseconds debounce, std::function<void()> on_change) {
  // Non-blocking, because HandleEvents reads until nothing is left and would otherwise hang on its
  // last read.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Fail("inotify: " + fs::ErrnoText(errno));
  std::unique_ptr<Watcher> w(new Watcher(UniqueFd(fd), std::move(roots), debounce, std::move(on_change)));
  w->AddRoots();
  return w;
}

Watcher::Watcher(UniqueFd fd, std::vector<adapter::WatchRoot> roots, std::chrono::milliseconds debounce,
                 std::function<void()> on_change)
    : fd_(std::move(fd)),
      roots_(std::move(roots)),
      root_added_(roots_.size(), false),
      debounce_(debounce),
      on_change_(std::move(on_change)) {}

void Watcher::AddRoots() {
  for (size_t i = 0; i < roots_.size(); ++i) {
    if (root_added_[i] || roots_[i].Dir.empty()) continue;
    struct stat st;
    // A root skipped here stays unmarked, so a later call from Run tries it again.
    if (::stat(roots_[i].Dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    root_added_[i] = true;
    AddTree(roots_[i].Dir, i);
  }
}

bool Watcher::Matches(size_t root, std::string_view name) const {
  for (const auto& suffix : roots_[root].Suffixes)
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) return true;
  return false;
}

// Registers a directory and, for a recursive root, the directories below it;
// failures are skipped (a directory that vanished, or the system's limit of
// watches). Links are never followed.
void Watcher::AddTree(const std::string& dir, size_t root) {
  // The watch comes before the listing, so a subdirectory made in between is seen by one or the
  // other. If both see it, inotify returns the same descriptor and the entry is simply rewritten.
  int wd = inotify_add_watch(fd_.Get(), dir.c_str(), kMask | IN_DONT_FOLLOW);
  if (wd < 0) return;
  dirs_[wd] = Watched{dir, root};
  if (!roots_[root].Recursive) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string path = fs::JoinPath(dir, std::string(n));
    struct stat st;
    // lstat reports a link as a link, which keeps one pointing back to a parent from recursing
    // without end.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) AddTree(path, root);
  }
  closedir(d);
}

void Watcher::HandleEvents(bool& changed) {
  // Must hold at least one event with the longest file name, or read fails; the alignment is
  // needed for the cast below.
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd_.Get(), buf, sizeof buf);
    if (n <= 0) return;  // EAGAIN: all read
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // Moves on before any continue can skip the rest; ev->len counts the name with its padding.
      p += sizeof(inotify_event) + ev->len;
      std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
      if (ev->mask & IN_Q_OVERFLOW) {
        changed = true;  // events were lost: look anyway
        continue;
      }
      if (ev->mask & IN_IGNORED) {
        dirs_.erase(ev->wd);
        continue;
      }
      auto it = dirs_.find(ev->wd);
      if (it == dirs_.end()) continue;
      // A new directory is watched at once, with whatever was made inside it meanwhile.
      if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && (ev->mask & IN_ISDIR)) {
        if (!roots_[it->second.root].Recursive) continue;
        AddTree(fs::JoinPath(it->second.dir, std::string(name)), it->second.root);
        // Files written before the watch was in place sent no event, so the new directory itself
        // counts as a change.
        changed = true;
        continue;
      }
      if (Matches(it->second.root, name)) changed = true;
    }
  }
}

void Watcher::Run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> due;
  auto next_retry = Clock::now() + kRootRetry;
  while (!stop.stop_requested()) {
    if (Clock::now() >= next_retry) {
      next_retry = Clock::now() + kRootRetry;
      AddRoots();
    }
    int timeout = kIdlePollMs;
    if (due) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
      // With 80 ms left it polls for 80, with 2000 ms for 250 so that a stop is still noticed, and
      // when overdue for 0.
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, kIdlePollMs));
    }
    pollfd p{fd_.Get(), POLLIN, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) {
      bool changed = false;
      HandleEvents(changed);
      if (changed) due = Clock::now() + debounce_;  // trailing: every change moves the deadline
    }
    if (due && Clock::now() >= *due) {
      // With a debounce of 500 ms, changes at 0, 300 and 700 ms give one call at about 1200 ms.
      // The callback runs on this thread, and events arriving meanwhile wait in the kernel's queue
      // for the next turn.
      due.reset();
      on_change_();
    }
  }
}

}  // namespace kelvra::importer
