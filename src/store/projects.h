// Projects with their directory lists, and the append-only project memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::store {

class Store;

struct Project {
  std::string ID;
  std::string Slug;
  std::string Name;
  std::string Description;
  std::vector<std::string> Dirs;  // sorted by byte value
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  std::string WorkspaceDir;
};

struct MemoryVersion {
  int64_t ID = 0;
  std::string ProjectID;
  std::string Content;
  std::string Note;
  int64_t CreatedAt = 0;
};

// A new project with a unique slug derived from the name ("projeto" when the
// name has no ASCII letter or digit) and its workspace path under the data
// directory.
Result<Project> CreateProject(Store& s, std::string_view name, std::string_view description);
// No rows when the id matches no project.
Result<Project> GetProject(const Store& s, std::string_view id);
// The (first) project holding exactly this directory; no rows when none.
Result<Project> ProjectByDir(const Store& s, std::string_view dir);
// Every project, most recently updated first.
Result<std::vector<Project>> ListProjects(const Store& s);
// Renames; the slug and the workspace stay. No rows when the id matches nothing.
Status UpdateProject(Store& s, std::string_view id, std::string_view name, std::string_view description);
Status TouchProject(Store& s, std::string_view id);
// Deletes the project with its folders, memory versions, skills and
// suggestions; its sessions stay without project. No rows when the id matches nothing.
Status DeleteProject(Store& s, std::string_view id);
// Adding a directory the project already holds is accepted and changes
// nothing. Adding and removing a directory attach the imported sessions
// anew (AttachSessionsByDir) in the same transaction, and return how many
// sessions changed project. Removing one the project lacks: no rows.
Result<int64_t> AddProjectDir(Store& s, std::string_view id, std::string_view dir);
Result<int64_t> RemoveProjectDir(Store& s, std::string_view id, std::string_view dir);
// Puts every imported session the user has not placed by hand in the
// project whose directory is its folder, or else holds its folder most
// closely (none when no directory does); one statement. Returns how many
// sessions changed project.
Result<int64_t> AttachSessionsByDir(Store& s);

// The newest version; a project without memory gives the empty version (id 0).
Result<MemoryVersion> GetMemory(const Store& s, std::string_view project_id);
Result<MemoryVersion> SaveMemory(Store& s, std::string_view project_id, std::string_view content,
                                 std::string_view note);
// Appends `text` to the latest memory (after two line feeds when it is not
// empty) as a new version, reading and inserting in one transaction so that
// concurrent appends never lose one another.
Result<MemoryVersion> AppendMemory(Store& s, std::string_view project_id, std::string_view text, std::string_view note);
// Appends `block` as it stands unless the latest memory already contains
// `marker`; none when it does. Read and insert share one transaction.
Result<std::optional<MemoryVersion>> AppendMemoryOnce(Store& s, std::string_view project_id, std::string_view marker,
                                                      std::string_view block, std::string_view note);
// Newest first.
Result<std::vector<MemoryVersion>> ListMemoryVersions(const Store& s, std::string_view project_id);
// Appends a copy of an older version of the same project with note "revert";
// no rows when the version is not one of the project's.
Result<MemoryVersion> RevertMemory(Store& s, std::string_view project_id, int64_t version_id);

}  // namespace kelvra::store
