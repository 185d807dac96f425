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

  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace kelvra::mirror
