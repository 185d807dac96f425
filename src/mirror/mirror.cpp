/*
 * Keeps project memories and skills as Markdown files under root_, at projects/<project>/memory.md
 * and projects/<project>/skills/<skill>.md. Every write goes through one helper that creates the
 * directories and replaces the file atomically. Refresh compares before writing, and the removal
 * methods delete a skill, a whole project or leftover temporary files.
 */
#include "mirror/mirror.h"

#include <unistd.h>

#include <cerrno>

#include "core/fs.h"
#include "core/walk.h"

namespace kelvra::mirror {
namespace {

// Makes the directory (mode 0755, with parents) and replaces the file in one
// rename, so a reader never sees half a file.
Status WriteFile(const std::string& path, std::string_view content) {
  // The directory comes first, since the temporary file and the rename need it to exist.
  if (auto st = fs::MakeDirAll(fs::ParentDir(path), 0755); !st) return st;
  return fs::WriteFileAtomic(path, content, 0644);
}

}  // namespace

std::string Mirror::MemoryPath(std::string_view project_slug) const {
  return fs::JoinPath(fs::JoinPath(fs::JoinPath(root_, "projects"), project_slug), "memory.md");
}

std::string Mirror::SkillPath(std::string_view project_slug, std::string_view skill_slug) const {
  std::string dir = fs::JoinPath(fs::JoinPath(fs::JoinPath(root_, "projects"), project_slug), "skills");
  return fs::JoinPath(dir, std::string(skill_slug) + ".md");
}

Status Mirror::WriteMemory(std::string_view project_slug, std::string_view content) const {
  return WriteFile(MemoryPath(project_slug), content);
}

Status Mirror::WriteSkill(std::string_view project_slug, std::string_view skill_slug, std::string_view content) const {
  return WriteFile(SkillPath(project_slug, skill_slug), content);
}

Status Mirror::RemoveSkill(std::string_view project_slug, std::string_view skill_slug) const {
  std::string path = SkillPath(project_slug, skill_slug);
  // A file already gone counts as removed, so the call can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail("remover " + path + ": " + fs::ErrnoText(errno));
  return Ok();
}

// ".." would resolve to root_ itself and a slash could lead to another directory, so both are
// refused before the recursive delete.
Status Mirror::RemoveProject(std::string_view project_slug) const {
  // Slugs are made by the store from letters, digits and dashes; an empty one
  // would name the whole mirror.
  if (project_slug.empty() || project_slug.find('/') != std::string_view::npos || project_slug == "." ||
      project_slug == "..")
    return Fail("slug de projeto inválido");
  return fs::RemoveTree(fs::JoinPath(fs::JoinPath(root_, "projects"), project_slug));
}

Result<bool> Mirror::Refresh(const std::string& path, std::string_view content) const {
  // False means the file already held this content and was left untouched. A missing or unreadable
  // file falls through to the write.
  if (auto cur = fs::ReadFile(path); cur && *cur == content) return false;
  if (auto st = WriteFile(path, content); !st) return Fail(st.error());
  return true;
}

size_t Mirror::RemoveStrayTemporaries() const {
  size_t removed = 0;
  (void)WalkFiles(fs::JoinPath(root_, "projects"), [&](const std::string& path, const struct stat&) {
    // The search starts after the last slash, so a directory with such a name does not make its
    // files match: "memory.md.tmp-1" goes, "memory.md" stays. Only files really unlinked are
    // counted.
    if (path.find(".md.tmp-", path.rfind('/') + 1) != std::string::npos && ::unlink(path.c_str()) == 0) ++removed;
  });
  return removed;
}

}  // namespace kelvra::mirror
