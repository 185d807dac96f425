#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/fs.h"
#include "core/search_path.h"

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
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

Error Canceled() { return Error("execução cancelada", ErrorKind::Canceled); }
}  // namespace

ProcessResult RunProcess(const Command& cmd, std::stop_token stop) {
  ProcessResult res;
  if (stop.stop_requested()) {
    res.Err = tl::unexpected(Canceled());
    return res;
  }
  auto path = LookPath(cmd.Path);
  if (!path) {
    res.Err = tl::unexpected(path.error());
    return res;
  }
  Pipe out, err;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    res.Err = Fail("pipe: " + fs::ErrnoText(errno));
    return res;
  }
  out.r = fds[0], out.w = fds[1];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    res.Err = Fail("pipe: " + fs::ErrnoText(errno));
    return res;
  }
  err.r = fds[0], err.w = fds[1];

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out.w, 1);
  posix_spawn_file_actions_adddup2(&fa, err.w, 2);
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
    res.Err = Fail(what + ": " + fs::ErrnoText(rc));
    return res;
  }
  ::close(out.w), out.w = -1;
  ::close(err.w), err.w = -1;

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

  pollfd pfd[2] = {{out.r, POLLIN, 0}, {err.r, POLLIN, 0}};
  std::string* sinks[2] = {&res.Stdout, &res.Stderr};
  int open_fds = 2;
  char chunk[65536];
  while (open_fds > 0) {
    // After a kill, stop waiting for pipes a stray grandchild may hold open.
    if (stop.stop_requested()) break;
    int n = ::poll(pfd, 2, 200);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (pfd[i].fd < 0 || !(pfd[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(pfd[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        pfd[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  bool was_killed;
  {
    std::lock_guard lk(mu);
    reaped = true;
    was_killed = killed;
  }
  if (was_killed) {
    res.Err = tl::unexpected(Canceled());
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    res.Err = Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    res.Err = Fail(std::string("signal: ") + strsignal(WTERMSIG(status)));
  }
  return res;
}

}  // namespace kelvra
