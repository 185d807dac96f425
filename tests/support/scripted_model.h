// Stands in for the model behind a headless::Ask: records every question and
// answers as the test scripts it. A test may hold the calls, to act while one
// is in progress; a held call ends when released or when its caller stops,
// then failing as the headless runner does ("execução cancelada", Canceled).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "headless/ask.h"

namespace testing_adapter {

class ScriptedModel {
 public:
  // The answer to call number `call` (from 1); "[]" unless a test says.
  std::function<kelvra::Result<std::string>(size_t call, const std::string& prompt)> answer =
      [](size_t, const std::string&) { return kelvra::Result<std::string>("[]"); };

  kelvra::headless::Ask Ask() {
    return [this](std::stop_token stop, const kelvra::headless::Question& q) -> kelvra::Result<std::string> {
      size_t call;
      {
        std::unique_lock lock(mu_);
        questions_.push_back(q);
        call = questions_.size();
        if (held_) {
          ++waiting_;
          cv_.notify_all();
          cv_.wait(lock, stop, [this] { return !held_; });
          --waiting_;
        }
      }
      if (stop.stop_requested()) return kelvra::Fail(kelvra::Error("execução cancelada", kelvra::ErrorKind::Canceled));
      return answer(call, q.prompt);
    };
  }

  // Calls from now on wait until Release (or their stop).
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Blocks until a call is waiting in a hold.
  void AwaitHeldCall() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return waiting_ > 0; });
  }

  std::vector<kelvra::headless::Question> Questions() const {
    std::lock_guard lock(mu_);
    return questions_;
  }
  std::vector<std::string> Prompts() const {
    std::vector<std::string> out;
    for (const auto& q : Questions()) out.push_back(q.prompt);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<kelvra::headless::Question> questions_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace testing_adapter
