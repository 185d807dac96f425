// Projects and their directories: each change one transaction (a directory
// that fails leaves no half-made project), then project.created or
// project.updated, and sessions.attached when imported sessions changed
// project with the directories.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "store/projects.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::knowledge {

class Committer;
class Effects;

class Projects {
 public:
  explicit Projects(Committer* commits) : commits_(commits) {}

  // A new project holding `dirs`, as stored afterwards.
  Result<store::Project> Create(const std::string& name, const std::string& description,
                                const std::vector<std::string>& dirs);
  // Renames; the slug and the workspace stay. NoRows for an unknown project.
  Result<store::Project> Update(const std::string& project_id, const std::string& name, const std::string& description);
  // Adds directories (ones it holds already change nothing) or removes one
  // (NoRows when the project lacks it, or the project is unknown).
  Result<store::Project> AddDirs(const std::string& project_id, const std::vector<std::string>& dirs);
  Result<store::Project> RemoveDir(const std::string& project_id, const std::string& dir);
  // Deletes the project's records and mirror files and returns what it was
  // (the caller removes its workspace of links); publishes project.deleted.
  Result<store::Project> Delete(const std::string& project_id);

 private:
  Committer* commits_;
};

// Steps for a change another service commits (an accepted suggestion, an
// approved retrospective group). A new project holding the directories
// (empty ones skipped), with project.created:
Result<store::Project> CreateProjectIn(store::Store& st, Effects& fx, const std::string& name,
                                       const std::string& description, const std::vector<std::string>& dirs);
// Directories added to an existing project (empty ones skipped), with project.updated.
Status AddProjectDirsIn(store::Store& st, Effects& fx, const std::string& project_id,
                        const std::vector<std::string>& dirs);

}  // namespace kelvra::knowledge
