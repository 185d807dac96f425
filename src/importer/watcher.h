// Watches a directory tree for changes of transcript files (".jsonl") and
// runs an action once things have been quiet for the debounce period, so a
// burst of writes leads to one import pass.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "core/error.h"
#include "core/unique_fd.h"

namespace kelvra::importer {

class Watcher {
 public:
  // Registers `root` and every directory below it (a missing root registers
  // nothing). Fails only when the system cannot give a watcher at all.
  static Result<std::unique_ptr<Watcher>> Create(std::string root, std::chrono::milliseconds debounce,
                                                 std::function<void()> on_change);
  // The event loop; returns when `stop` fires.
  void Run(std::stop_token stop);

 private:
  Watcher(UniqueFd fd, std::string root, std::chrono::milliseconds debounce, std::function<void()> on_change);
  void AddTree(const std::string& dir);
  void HandleEvents(bool& changed);

  UniqueFd fd_;
  std::string root_;
  std::chrono::milliseconds debounce_;
  std::function<void()> on_change_;
  std::unordered_map<int, std::string> dirs_;  // watch descriptor → directory
};

}  // namespace kelvra::importer
