/*
 * Keeps a folder per workspace on disk and makes its symbolic links agree with a list of
 * directories. A project sync creates the folder first, because the link step opens it and fails
 * if it is absent; that step then derives the wanted names, drops links no longer wanted and
 * repairs the rest. The root path is the object's one field, so each sync reads the present state
 * from the folder itself.
 */
#include "workspace/workspace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <set>

#include "core/fs.h"

namespace kelvra::workspace {

std::string Manager::PathOf(const std::string& name) const {
  return fs::JoinPath(fs::JoinPath(root_, "workspaces"), name);
}

Status Manager::RemoveWorkspace(const std::string& name) const {
  // Such names could make the path mean the workspaces folder itself, its parent or something
  // deeper, and RemoveTree would then delete that.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Fail("nome de workspace inválido: " + name);
  return fs::RemoveTree(PathOf(name));
}

Result<std::string> Manager::EnsureWorkspace(const std::string& name) const {
  std::string path = PathOf(name);
  if (auto st = fs::MakeDirAll(path, 0755); !st) return Fail(st.error());
  return path;
}

std::vector<std::pair<std::string, std::string>> LinkNames(const std::vector<std::string>& dirs) {
  std::set<std::string> given;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& d : dirs) {
    std::string clean = fs::CleanPath(d);
    auto slash = clean.rfind('/');
    std::string base = slash == std::string::npos ? clean : clean.substr(slash + 1);
    if (base.empty()) base = "root";  // "/" itself
    std::string name = base;
    // The number is added to the base, and the result is tested again: /a/src, /b/src and /c/src-2
    // give src, src-2 and src-2-2. Reordering the directories can therefore change which one gets
    // the plain name.
    for (int n = 2; given.count(name); ++n) name = base + "-" + std::to_string(n);
    given.insert(name);
    // The name comes from the cleaned path, but the directory is passed on as given and becomes
    // the link's target text.
    out.emplace_back(name, d);
  }
  return out;
}

Status Manager::SyncSymlinks(const std::string& ws, const std::vector<std::string>& dirs) const {
  auto names = LinkNames(dirs);
  std::map<std::string, std::string> want(names.begin(), names.end());

  DIR* d = opendir(ws.c_str());
  if (!d) return Fail("open " + ws + ": " + fs::ErrnoText(errno));
  // Paths are gathered first and unlinked after closedir, so the folder does not change while
  // readdir walks it.
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string p = fs::JoinPath(ws, name);
    // lstat looks at the link itself, so a link whose target is gone is still found.
    if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !want.count(name)) stale.push_back(p);
  }
  closedir(d);
  for (const auto& p : stale)
    if (unlink(p.c_str()) != 0) return Fail("remove " + p + ": " + fs::ErrnoText(errno));

  for (const auto& [name, target] : want) {
    std::string link = fs::JoinPath(ws, name);
    char buf[PATH_MAX];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    // readlink adds no terminating zero, hence the length. It fails both for a missing name and
    // for an entry that is not a link; the latter stays, and symlink then reports that the name
    // exists.
    if (n >= 0) {
      if (std::string(buf, static_cast<size_t>(n)) == target) continue;
      unlink(link.c_str());
    }
    int rc;
    do {
      rc = symlink(target.c_str(), link.c_str());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Fail("symlink " + target + " " + link + ": " + fs::ErrnoText(errno));
  }
  return Ok();
}

Result<std::string> Manager::SyncProject(const std::string& slug, const std::vector<std::string>& dirs) const {
  auto ws = EnsureWorkspace(slug);
  if (!ws) return ws;
  if (auto st = SyncSymlinks(*ws, dirs); !st) return Fail(st.error());
  return ws;
}

}  // namespace kelvra::workspace
