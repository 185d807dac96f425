// A stop token that fires when its parent fires or when a time limit passes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace kelvra {

// Waits for `d` or until `stop` fires; false when it fired (time to end).
bool SleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds d);

class Deadline {
 public:
  Deadline(std::stop_token parent, std::chrono::milliseconds limit);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  std::stop_token Token() const { return src_.get_token(); }
  // True when the time limit (not the parent) fired the token.
  bool Expired() const { return expired_; }

 private:
  struct Forward {
    std::stop_source* src;
    void operator()() const { src->request_stop(); }
  };
  std::stop_source src_;
  std::optional<std::stop_callback<Forward>> link_;
  std::atomic<bool> expired_{false};
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread timer_;
};

}  // namespace kelvra
