/*
 * Starts a program on a new pseudo-terminal and reports whether it really began to run. The parent
 * opens the master and prepares the arguments and environment, then forks; the child attaches the
 * terminal and calls execve. A close-on-exec pipe carries a failed chdir or exec back to the
 * parent, so a bad folder or program comes back as an error instead of a session that ends at
 * once.
 */
#include "sessions/pty_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/fs.h"
#include "core/process.h"
#include "core/search_path.h"
#include "core/unique_fd.h"

namespace kelvra::sessions {

Result<PtyProcess> StartOnPty(const std::string& path, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::string& dir) {
  auto resolved = LookPath(path);
  if (!resolved) return Fail(resolved.error());

  UniqueFd owned_master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!owned_master) return Fail("open /dev/ptmx: " + fs::ErrnoText(errno));
  const int master = owned_master.Get();
  char slave_name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave_name, sizeof slave_name) != 0)
    return Fail("ptsname: " + fs::ErrnoText(errno));

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed in a threaded program.
  std::vector<std::string> argv_s;
  // The program sees the name as the caller gave it in argv[0], while execve receives the resolved
  // path.
  argv_s.push_back(path);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_s, which must not change from here until the exec.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = MergeEnv(env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* exe = resolved->c_str();
  const char* wd = dir.empty() ? nullptr : dir.c_str();

  int errpipe[2];
  if (pipe2(errpipe, O_CLOEXEC) != 0) return Fail("pipe: " + fs::ErrnoText(errno));
  UniqueFd err_read(errpipe[0]), err_write(errpipe[1]);

  pid_t pid = fork();
  if (pid < 0) return Fail("fork: " + fs::ErrnoText(errno));
  if (pid == 0) {
    // Child: new session, the terminal as controlling terminal and stdio.
    int stage = 0;  // 1 = chdir failed, 2 = exec failed
    sigset_t none;
    sigemptyset(&none);
    // A blocked-signal mask survives exec, as does an ignored SIGPIPE, so both are reset for the
    // agent.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // Must precede TIOCSCTTY, since only a session leader can take a controlling terminal. It also
    // makes the pid the process group id, which Manager relies on to signal the whole group.
    setsid();
    int slave = open(slave_name, O_RDWR);
    if (slave >= 0) {
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
    }
    close(master);
    close(errpipe[0]);
    // Descriptors are marked rather than closed, so the error pipe can still report a failed exec.
    syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);  // nothing of ours leaks into the agent
    if (wd && chdir(wd) != 0) {
      stage = 1;
    } else {
      execve(exe, argv.data(), envp.data());
      stage = 2;
    }
    int report[2] = {stage, errno};
    [[maybe_unused]] auto w = write(errpipe[1], report, sizeof report);
    _exit(127);
  }
  // The parent's write end must go first, or the read below would never reach end of file.
  err_write.Reset();
  int report[2] = {0, 0};
  ssize_t n;
  do {
    n = read(err_read.Get(), report, sizeof report);
  } while (n < 0 && errno == EINTR);
  err_read.Reset();
  // A full report means failure, and the child is reaped here. After a successful exec the pipe
  // closes empty and the read returns 0.
  if (n == static_cast<ssize_t>(sizeof report)) {
    waitpid(pid, nullptr, 0);
    if (report[0] == 1) return Fail("chdir " + dir + ": " + fs::ErrnoText(report[1]));
    return Fail("fork/exec " + *resolved + ": " + fs::ErrnoText(report[1]));
  }
  // Release hands the master to the caller, who must close it; on the error paths above UniqueFd
  // does so.
  return PtyProcess{owned_master.Release(), pid};
}

}  // namespace kelvra::sessions
