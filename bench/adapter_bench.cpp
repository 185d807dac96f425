// Claude Code discovery and transcript reading over a projects tree, timed
// against a raw sequential read of the same files; prints MiB/s and peak RSS.
// Usage: adapter_bench ROOT
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "adapter/claudecode/claudecode.h"
#include "core/walk.h"

using namespace kelvra;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  std::vector<std::string> files;
  double bytes = 0;
  (void)WalkFiles(argv[1], [&](const std::string& p, const struct stat& st) {
    files.push_back(p);
    bytes += st.st_size;
  });
  const double mib = bytes / (1 << 20);

  // Raw sequential read, 128 KiB at a time like cat.
  std::unique_ptr<char[]> buf(new char[128 << 10]);
  auto t0 = Clock::now();
  for (const auto& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY);
    while (::read(fd, buf.get(), 128 << 10) > 0) {
    }
    ::close(fd);
  }
  double raw_s = std::chrono::duration<double>(Clock::now() - t0).count();

  adapter::claudecode::Adapter a;
  a.ProjectsRoot = argv[1];
  t0 = Clock::now();
  auto sessions = a.DiscoverSessions(0);
  double disc_s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!sessions) return 1;

  size_t events = 0;
  t0 = Clock::now();
  for (const auto& s : *sessions) events += a.ReadTranscript({"claude-code", s.ExternalRef, s.Path}).Value.size();
  double read_s = std::chrono::duration<double>(Clock::now() - t0).count();

  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("files %zu, %.0f MiB, sessions %zu, events %zu\n", files.size(), mib, sessions->size(), events);
  std::printf("raw read    %8.1f MiB/s\n", mib / raw_s);
  std::printf("discovery   %8.1f MiB/s\n", mib / disc_s);
  std::printf("transcripts %8.1f MiB/s\n", mib / read_s);
  std::printf("peak RSS    %8.1f MiB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
