// Deadlines for blocking socket reads: synchronous Asio reads ignore
// SO_RCVTIMEO, so a read that has not finished in time gets its socket shut
// down, which ends the read with an error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace kelvra::http {

class ReadWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  ReadWatchdog();
  ~ReadWatchdog();

  // Shuts `fd` down at `deadline` unless disarmed first; returns the ticket.
  uint64_t Arm(int fd, Clock::time_point deadline);
  // Call before the socket is closed, so a reused descriptor is never hit.
  void Disarm(uint64_t ticket);

 private:
  void Run(std::stop_token stop);

  struct Entry {
    int fd;
    Clock::time_point deadline;
  };
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 1;
  std::jthread thread_;
};

// One armed deadline for the life of a scope.
class ReadDeadline {
 public:
  ReadDeadline(ReadWatchdog& dog, int fd, std::chrono::milliseconds within)
      : dog_(dog), ticket_(dog.Arm(fd, ReadWatchdog::Clock::now() + within)) {}
  ~ReadDeadline() { dog_.Disarm(ticket_); }
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

 private:
  ReadWatchdog& dog_;
  uint64_t ticket_;
};

}  // namespace kelvra::http
