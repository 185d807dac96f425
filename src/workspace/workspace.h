// Workspaces: a directory per project (or free session) under the data
// directory holding one symbolic link per project directory, so an agent
// started there sees all of them side by side.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace kelvra::workspace {

class Manager {
 public:
  explicit Manager(std::string root) : root_(std::move(root)) {}

  // <root>/workspaces/<name>, created with missing parents (0755).
  Result<std::string> EnsureWorkspace(const std::string& name) const;
  // Makes the workspace's links match `dirs`: stale links go, missing or
  // wrong ones are (re)made; entries that are not links are left alone.
  Status SyncSymlinks(const std::string& workspace, const std::vector<std::string>& dirs) const;
  // Removes <root>/workspaces/<name>: its links go as links, the folders they
  // point to are never touched. A name that is not one plain path element fails.
  Status RemoveWorkspace(const std::string& name) const;
  // The path EnsureWorkspace(name) gives, without creating it.
  std::string PathOf(const std::string& name) const;
  // EnsureWorkspace(slug) then SyncSymlinks(dirs).
  Result<std::string> SyncProject(const std::string& slug, const std::vector<std::string>& dirs) const;

 private:
  std::string root_;
};

// Link names for directories: the last path element, with "-2", "-3", ...
// for repeats, in the order given.
std::vector<std::pair<std::string, std::string>> LinkNames(const std::vector<std::string>& dirs);

}  // namespace kelvra::workspace
