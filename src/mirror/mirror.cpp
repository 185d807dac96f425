#include "mirror/mirror.h"

#include <unistd.h>

#include "core/fs.h"
#include "core/walk.h"

namespace kelvra::mirror {
namespace {

// Makes the directory (mode 0755, with parents) and replaces the file in one
// rename, so a reader never sees half a file.
Status WriteFile(const std::string& path, std::string_view content) {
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

Status Mirror::WriteSkill(std::string_view project_slug, std::string_view skill_slug,
                          std::string_view content) const {
  return WriteFile(SkillPath(project_slug, skill_slug), content);
}

Result<bool> Mirror::Refresh(const std::string& path, std::string_view content) const {
  if (auto cur = fs::ReadFile(path); cur && *cur == content) return false;
  if (auto st = WriteFile(path, content); !st) return Fail(st.error());
  return true;
}

size_t Mirror::RemoveStrayTemporaries() const {
  size_t removed = 0;
  (void)WalkFiles(fs::JoinPath(root_, "projects"), [&](const std::string& path, const struct stat&) {
    if (path.find(".md.tmp-", path.rfind('/') + 1) != std::string::npos && ::unlink(path.c_str()) == 0) ++removed;
  });
  return removed;
}

}  // namespace kelvra::mirror
