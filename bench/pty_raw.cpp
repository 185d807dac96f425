// Baseline of the terminal relay benchmark: the same child's output read
// straight from a pseudo-terminal. Usage: pty_raw BYTES
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sessions/pty_process.h"

int main(int argc, char** argv) {
  long long want = argc > 1 ? std::atoll(argv[1]) : 200000000;
  // Raw mode stops the terminal from altering or echoing bytes. The first head blocks until one
  // byte arrives, which holds the output back until the clock runs; the final sleep keeps the
  // terminal open after the last byte.
  std::string script = "stty raw -echo; head -c 1 >/dev/null; head -c " + std::to_string(want) +
                       " /dev/zero | tr '\\0' 'x'; printf FIM; sleep 3600";
  auto p = kelvra::sessions::StartOnPty("/bin/sh", {"-c", script}, {}, "");
  if (!p) return 1;
  // Gives the shell time to reach that blocking head, so its start-up isn't measured.
  usleep(200000);
  auto t0 = std::chrono::steady_clock::now();
  [[maybe_unused]] auto w = write(p->master, "\r", 1);
  char buf[4096];
  long long got = 0;
  while (got < want) {
    ssize_t n = read(p->master, buf, sizeof buf);
    if (n <= 0) break;
    got += n;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Decimal megabytes per second: 200,000,000 bytes in 0.5 s prints 400.0.
  std::printf("%.1f\n", got / s / 1e6);
  // The negative pid signals the whole process group, not just the shell.
  kill(-p->pid, SIGKILL);
  waitpid(p->pid, nullptr, 0);
  return 0;
}
