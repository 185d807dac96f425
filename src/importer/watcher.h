// Watches the folders where the agent CLIs keep their sessions and runs an
// action once things have been quiet for the debounce period, so a burst of
// writes leads to one import pass.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.h"
#include "core/error.h"
#include "core/unique_fd.h"

namespace kelvra::importer {

class Watcher {
 public:
  // Registers every root (with the directories below it when recursive). A
  // root that does not exist yet is looked for again while running, so a
  // CLI used for the first time later is watched from then on. Fails only
  // when the system cannot give a watcher at all.
  static Result<std::unique_ptr<Watcher>> Create(std::vector<adapter::WatchRoot> roots,
                                                 std::chrono::milliseconds debounce, std::function<void()> on_change);
  // The event loop; returns when `stop` fires.
  void Run(std::stop_token stop);

 private:
  struct Watched {
    std::string dir;
    size_t root;  // index into roots_
  };
  Watcher(UniqueFd fd, std::vector<adapter::WatchRoot> roots, std::chrono::milliseconds debounce,
          std::function<void()> on_change);
  void AddRoots();
  void AddTree(const std::string& dir, size_t root);
  void HandleEvents(bool& changed);
  bool Matches(size_t root, std::string_view name) const;

  UniqueFd fd_;
  std::vector<adapter::WatchRoot> roots_;
  std::vector<bool> root_added_;
  std::chrono::milliseconds debounce_;
  std::function<void()> on_change_;
  std::unordered_map<int, Watched> dirs_;  // watch descriptor → directory
};

}  // namespace kelvra::importer
