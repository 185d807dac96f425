// Starts kelvra on an existing data directory and reports the time from
// exec to the first answer of GET /api/health, then its resident memory
// after a second of idling. Usage: startup_probe KELVRA DATA_DIR PORT [RUNS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One attempt on a fresh connection. A refused connection simply gives false, which is the normal
// result while the server is still starting, so the caller polls.
bool Health(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char req[] = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(fd, req, sizeof req - 1, 0);
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    // The length is tested first, so the comparison of 12 characters stays within what was
    // received; buf is not NUL-terminated.
    ok = n > 12 && std::strncmp(buf, "HTTP/1.1 200", 12) == 0;
  }
  close(fd);
  return ok;
}

// Reads the VmRSS line of /proc, or gives -1 if there is none. stol skips the blanks after the
// colon and stops at the unit, so "VmRSS:   20480 kB" yields 20480.
long RssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "uso: %s KELVRA DATA_DIR PORT [RUNS]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[3]);
  int runs = argc > 4 ? std::atoi(argv[4]) : 10;
  std::string addr = "127.0.0.1:" + std::to_string(port);
  std::vector<double> ms;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    // Taken before fork, so the figure covers process creation and exec as well as the server's
    // own start-up.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stderr);
      execl(argv[1], argv[1], "--no-open", "--data", argv[2], "--addr", addr.c_str(), nullptr);
      // Reached only when execl fails. _exit leaves without running the exit handlers or flushing
      // the stdio buffers inherited from the parent.
      _exit(127);
    }
    while (!Health(port)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // Memory is sampled in the last run only, after its time has been recorded, so the idle second
    // adds nothing to the timings.
    if (i == runs - 1) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      rss = RssKiB(pid);
    }
    kill(pid, SIGKILL);
    // Waiting until the process is gone matters: the next run polls the same port, and a survivor
    // could answer in its place.
    waitpid(pid, nullptr, 0);
  }
  std::sort(ms.begin(), ms.end());
  // With 10 runs this picks ms[5], the upper of the two middle values.
  std::printf("start-up to first /api/health answer: median %.1f ms, max %.1f ms (%d runs)\n", ms[ms.size() / 2],
              ms.back(), runs);
  std::printf("idle resident memory: %.1f MiB\n", rss / 1024.0);
  return 0;
}
