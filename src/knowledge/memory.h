// Project memory: new versions, appends and reverts, each committed with its
// file and memory.saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "store/projects.h"

namespace kelvra::knowledge {

class Committer;
class Effects;

class Memory {
 public:
  explicit Memory(Committer* commits) : commits_(commits) {}

  // A new memory version of the project (not found: the store's NoRows).
  Result<store::MemoryVersion> Save(const std::string& project_id, const std::string& content, const std::string& note);
  // Appends `block` to the memory unless it already holds `marker`; none when it does.
  Result<std::optional<store::MemoryVersion>> AppendOnce(const std::string& project_id, const std::string& marker,
                                                         const std::string& block, const std::string& note);
  Result<store::MemoryVersion> Revert(const std::string& project_id, int64_t version_id);

 private:
  Committer* commits_;
};

// Inside a change: the memory file of a version just stored, and memory.saved.
void MemorySaved(Effects& fx, const store::Project& p, const store::MemoryVersion& v);

}  // namespace kelvra::knowledge
