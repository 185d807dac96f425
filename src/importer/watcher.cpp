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

constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                           IN_ATTRIB;

bool IsTranscript(std::string_view name) {
  constexpr std::string_view kExt = ".jsonl";
  return name.size() >= kExt.size() && name.substr(name.size() - kExt.size()) == kExt;
}

// How often the loop looks at the stop token while nothing happens.
constexpr int kIdlePollMs = 250;

}  // namespace

Result<std::unique_ptr<Watcher>> Watcher::Create(std::string root, std::chrono::milliseconds debounce,
                                                 std::function<void()> on_change) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Fail("inotify: " + fs::ErrnoText(errno));
  std::unique_ptr<Watcher> w(new Watcher(UniqueFd(fd), std::move(root), debounce, std::move(on_change)));
  w->AddTree(w->root_);
  return w;
}

Watcher::Watcher(UniqueFd fd, std::string root, std::chrono::milliseconds debounce, std::function<void()> on_change)
    : fd_(std::move(fd)), root_(std::move(root)), debounce_(debounce), on_change_(std::move(on_change)) {}

// Registers a directory and the directories below it; failures are skipped
// (a directory that vanished, or the system's limit of watches).
void Watcher::AddTree(const std::string& dir) {
  int wd = inotify_add_watch(fd_.Get(), dir.c_str(), kMask);
  if (wd < 0) return;
  dirs_[wd] = dir;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string path = fs::JoinPath(dir, std::string(n));
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) AddTree(path);
  }
  closedir(d);
}

void Watcher::HandleEvents(bool& changed) {
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd_.Get(), buf, sizeof buf);
    if (n <= 0) return;  // EAGAIN: all read
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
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
        AddTree(fs::JoinPath(it->second, std::string(name)));
        changed = true;
        continue;
      }
      if (IsTranscript(name)) changed = true;
    }
  }
}

void Watcher::Run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> due;
  while (!stop.stop_requested()) {
    int timeout = kIdlePollMs;
    if (due) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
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
      due.reset();
      on_change_();
    }
  }
}

}  // namespace kelvra::importer
