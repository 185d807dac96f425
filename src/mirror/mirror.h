// The Markdown mirror: the current memory of each project and each skill as
// plain files under the data directory, for reading outside the system.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvra::mirror {

class Mirror {
 public:
  // root: the data directory (the one that holds kelvra.db).
  explicit Mirror(std::string root) : root_(std::move(root)) {}

  // Writes projects/<project slug>/memory.md.
  Status WriteMemory(std::string_view project_slug, std::string_view content) const;
  // Writes projects/<project slug>/skills/<skill slug>.md.
  Status WriteSkill(std::string_view project_slug, std::string_view skill_slug, std::string_view content) const;

  // Paths of the two kinds of file.
  std::string MemoryPath(std::string_view project_slug) const;
  std::string SkillPath(std::string_view project_slug, std::string_view skill_slug) const;
  // Remove the files of one skill, or every file of a project.
  Status RemoveSkill(std::string_view project_slug, std::string_view skill_slug) const;
  Status RemoveProject(std::string_view project_slug) const;
  // Writes the file only when its content differs; true when it was written.
  Result<bool> Refresh(const std::string& path, std::string_view content) const;
  // Removes temporary files a crash left behind mid-write; returns how many.
  size_t RemoveStrayTemporaries() const;

  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace kelvra::mirror
