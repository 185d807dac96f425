#include "mirror/mirror.h"

#include "core/fs.h"

namespace kelvra::mirror {
namespace {

// Makes the directory (mode 0755, with parents) and replaces the file in one
// rename, so a reader never sees half a file.
Status writeFile(const std::string& dir, const std::string& name, std::string_view content) {
  if (auto st = fs::MakeDirAll(dir, 0755); !st) return st;
  return fs::WriteFileAtomic(fs::JoinPath(dir, name), content, 0644);
}

}  // namespace

Status Mirror::WriteMemory(std::string_view project_slug, std::string_view content) const {
  return writeFile(fs::JoinPath(fs::JoinPath(root_, "projects"), project_slug), "memory.md", content);
}

Status Mirror::WriteSkill(std::string_view project_slug, std::string_view skill_slug,
                          std::string_view content) const {
  std::string dir = fs::JoinPath(fs::JoinPath(fs::JoinPath(root_, "projects"), project_slug), "skills");
  return writeFile(dir, std::string(skill_slug) + ".md", content);
}

}  // namespace kelvra::mirror
