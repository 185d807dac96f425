#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "core/fs.h"
#include "core/search_path.h"
#include "core/unique_fd.h"

extern char** environ;

namespace kelvra {

std::vector<std::string> MergeEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& kv : extra) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) {  // not KEY=value: it replaces nothing
      env.push_back(kv);
      continue;
    }
    auto key = kv.substr(0, eq + 1);
    bool replaced = false;
    for (auto& cur : env) {
      if (cur.compare(0, key.size(), key) == 0) {
        cur = kv;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(kv);
  }
  return env;
}

namespace {

// The process groups RunProcess is running, until each is reaped.
std::mutex running_mu;
std::set<pid_t> running;

struct Pipe {
  UniqueFd r, w;
};

Status MakePipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + fs::ErrnoText(errno));
  p.r.Reset(fds[0]);
  p.w.Reset(fds[1]);
  return Ok();
}

// Writing into a pipe whose reader has gone raises SIGPIPE, which ends the
// process unless it is ignored. While this lives the signal is blocked on the
// calling thread (a write-raised SIGPIPE is thread-directed), and one that our
// own write raised is taken off the pending set before the mask is restored.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlocked() {
    if (raised_) {
      timespec zero{};
      while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t set_, old_;
  bool raised_ = false;
};

Error Canceled() { return Error("execução cancelada", ErrorKind::Canceled); }
}  // namespace

ProcessResult RunProcess(const Command& cmd, std::stop_token stop) {
  ProcessResult res;
  if (stop.stop_requested()) {
    res.status = tl::unexpected(Canceled());
    return res;
  }
  auto path = LookPath(cmd.Path);
  if (!path) {
    res.status = tl::unexpected(path.error());
    return res;
  }
  Pipe in, out, err;
  res.status =
      MakePipe(out).and_then([&] { return MakePipe(err); }).and_then([&] { return cmd.Stdin ? MakePipe(in) : Ok(); });
  if (!res.status) return res;
  // The input is written from the poll loop below, which must never block.
  if (cmd.Stdin) fcntl(in.w.Get(), F_SETFL, fcntl(in.w.Get(), F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (cmd.Stdin)
    posix_spawn_file_actions_adddup2(&fa, in.r.Get(), 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out.w.Get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err.w.Get(), 2);
  // Descriptors opened without close-on-exec (the HTTP server's accepted
  // connections) must not live on in the program.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cmd.Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.Dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // we ignore it; the child must not inherit that
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args;
  args.reserve(cmd.Args.size() + 1);
  args.push_back(cmd.Path);
  args.insert(args.end(), cmd.Args.begin(), cmd.Args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = MergeEnv(cmd.Env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::string what = "fork/exec " + *path;
    if (!cmd.Dir.empty() && access(cmd.Dir.c_str(), X_OK) != 0) what = "chdir " + cmd.Dir;
    res.status = Fail(what + ": " + fs::ErrnoText(rc));
    return res;
  }
  in.r.Reset();
  out.w.Reset();
  err.w.Reset();
  {
    std::lock_guard lk(running_mu);
    running.insert(pid);
  }

  // The group id stays ours until the child is reaped, so the kill cannot hit
  // a recycled id.
  std::mutex mu;
  bool reaped = false, killed = false;
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lk(mu);
    if (!reaped) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
  });

  std::optional<SigpipeBlocked> sigpipe;
  std::string_view input;
  if (cmd.Stdin) {
    sigpipe.emplace();
    input = *cmd.Stdin;
    if (input.empty()) in.w.Reset();
  }
  pollfd pfd[3] = {{out.r.Get(), POLLIN, 0}, {err.r.Get(), POLLIN, 0}, {in.w.Get(), POLLOUT, 0}};
  std::string* sinks[2] = {&res.Stdout, &res.Stderr};
  int open_fds = 2;
  char chunk[65536];
  bool overflow = false;
  while (open_fds > 0 || in.w.Get() >= 0) {
    // After a kill, stop waiting for pipes a stray grandchild may hold open.
    if (stop.stop_requested() || overflow) break;
    pfd[2].fd = in.w.Get();  // poll skips a negative descriptor
    int n = ::poll(pfd, 3, 200);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (pfd[i].fd < 0 || !(pfd[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(pfd[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
        if (cmd.MaxOutput > 0 && sinks[i]->size() > cmd.MaxOutput) {
          // More than anyone will read: the program is stopped.
          sinks[i]->resize(cmd.MaxOutput);
          overflow = true;
          std::lock_guard lk(mu);
          if (!reaped) ::kill(-pid, SIGKILL);
        }
      } else if (got == 0 || errno != EINTR) {
        pfd[i].fd = -1;
        --open_fds;
      }
    }
    if (in.w.Get() >= 0 && (pfd[2].revents & (POLLOUT | POLLHUP | POLLERR))) {
      ssize_t put = ::write(in.w.Get(), input.data(), std::min<size_t>(input.size(), sizeof chunk));
      if (put > 0) {
        input.remove_prefix(static_cast<size_t>(put));
        if (input.empty()) in.w.Reset();  // end of input
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        if (errno == EPIPE) sigpipe->Raised();
        in.w.Reset();  // the program stopped reading; what it does next decides
      }
    }
  }
  in.w.Reset();
  // Waited for without reaping first: until every killer knows, the id (and
  // its group) cannot be recycled.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lk(running_mu);
    running.erase(pid);
  }
  bool was_killed;
  {
    std::lock_guard lk(mu);
    reaped = true;
    was_killed = killed;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!was_killed && WIFEXITED(status)) res.ExitCode = WEXITSTATUS(status);
  if (overflow) {
    res.status = Fail("saída maior que " + std::to_string(cmd.MaxOutput) + " bytes");
  } else if (was_killed) {
    res.status = tl::unexpected(Canceled());
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    res.status = Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    res.status = Fail(std::string("signal: ") + strsignal(WTERMSIG(status)));
  }
  return res;
}

void KillRunningProcesses() {
  std::lock_guard lk(running_mu);
  for (pid_t pid : running) ::kill(-pid, SIGKILL);
}

}  // namespace kelvra
