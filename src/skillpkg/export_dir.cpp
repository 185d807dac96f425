#include "skillpkg/export_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "core/fs.h"
#include "core/unique_fd.h"

namespace kelvra::skillpkg {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The path with its links resolved, also when its last folders do not exist
// yet: the real path of the nearest existing ancestor plus the missing rest.
std::optional<std::string> ResolveMaybeMissing(const std::string& clean) {
  std::string existing = clean;
  std::deque<std::string> missing;
  for (;;) {
    if (auto real = fs::RealPath(existing)) {
      std::string out = *real;
      for (const auto& part : missing) out = fs::JoinPath(out, part);
      return out;
    }
    if (existing == "/") return std::nullopt;
    missing.push_front(existing.substr(existing.rfind('/') + 1));
    existing = fs::ParentDir(existing);
  }
}

bool WithinAny(const std::string& path, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (root.empty()) continue;
    if (auto real = fs::RealPath(root); real && fs::IsWithin(path, *real)) return true;
  }
  return false;
}

bool IsLink(int dir_fd, const std::string& name) {
  struct stat sb;
  return fstatat(dir_fd, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(sb.st_mode);
}

// Opens (making it when `make` and it is missing) the folder `name` inside
// `parent`, refusing a symbolic link in its place.
Result<UniqueFd> OpenChildDir(int parent, const std::string& name, const std::string& shown, bool make) {
  UniqueFd fd(openat(parent, name.c_str(), kDirFlags));
  if (!fd && errno == ENOENT && make) {
    if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
      return Fail("mkdir " + shown + ": " + fs::ErrnoText(errno));
    fd.Reset(openat(parent, name.c_str(), kDirFlags));
  }
  if (fd) return fd;
  const int err = errno;
  if (IsLink(parent, name))
    return Fail("a pasta de exportação passa por um link simbólico: " + shown, ErrorKind::Invalid);
  return Fail("open " + shown + ": " + fs::ErrnoText(err));
}

// Opens the absolute, link-free path one folder at a time from the root, so a
// link put anywhere along it after it was resolved is refused, not followed.
Result<UniqueFd> OpenPath(const std::string& real, bool make) {
  UniqueFd fd(open("/", kDirFlags));
  if (!fd) return Fail("open /: " + fs::ErrnoText(errno));
  std::string walked;
  size_t i = 1;
  while (i < real.size()) {
    size_t j = real.find('/', i);
    if (j == std::string::npos) j = real.size();
    const std::string name = real.substr(i, j - i);
    walked += "/" + name;
    auto child = OpenChildDir(fd.Get(), name, walked, make);
    if (!child) return Fail(child.error());
    fd = std::move(*child);
    i = j + 1;
  }
  return fd;
}

bool Exists(int dir_fd, std::string_view name) {
  struct stat sb;
  return fstatat(dir_fd, std::string(name).c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0;
}

// Creates `name` in the folder (never over anything, never through a link)
// with `data`; a partial file is removed.
Status CreateFile(int dir_fd, std::string_view name, std::string_view data, const std::string& shown) {
  const std::string n(name);
  UniqueFd fd(openat(dir_fd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) {
    if (errno == EEXIST) return Fail("já existe " + n + " em " + shown, ErrorKind::Conflict);
    return Fail("open " + shown + "/" + n + ": " + fs::ErrnoText(errno));
  }
  size_t off = 0;
  int err = 0;
  if (fchmod(fd.Get(), 0644) != 0) err = errno;
  while (!err && off < data.size()) {
    ssize_t w = write(fd.Get(), data.data() + off, data.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0)
      err = errno;
    else
      off += static_cast<size_t>(w);
  }
  if (!err && fsync(fd.Get()) != 0) err = errno;
  if (!err) return Ok();
  unlinkat(dir_fd, n.c_str(), 0);
  return Fail("write " + shown + "/" + n + ": " + fs::ErrnoText(err));
}

}  // namespace

Result<std::string> WriteDir(std::string_view dir, const std::vector<std::string>& roots, std::string_view slug,
                             const Package& pkg, const Sidecar& sc) {
  if (dir.empty() || dir[0] != '/') return Fail("dir deve ser um caminho absoluto", ErrorKind::Invalid);
  if (slug.empty() || slug == "." || slug == ".." || slug.find('/') != std::string_view::npos)
    return Fail("slug inválido: " + std::string(slug), ErrorKind::Invalid);
  auto real = ResolveMaybeMissing(fs::CleanPath(dir));
  if (!real || !WithinAny(*real, roots)) return Fail(std::string(kOutsideExportRoots), ErrorKind::Invalid);

  auto parent = OpenPath(*real, true);
  if (!parent) return Fail(parent.error());
  const std::string target = fs::JoinPath(*real, slug);
  auto folder = OpenChildDir(parent->Get(), std::string(slug), target, true);
  if (!folder) return Fail(folder.error());
  // Either file present means someone else's (or an earlier) export: keep it.
  for (std::string_view name : {kSkillFile, kSidecarFile})
    if (Exists(folder->Get(), name))
      return Fail("já existe " + std::string(name) + " em " + target, ErrorKind::Conflict);
  if (auto st = CreateFile(folder->Get(), kSkillFile, Render(pkg), target); !st) return Fail(st.error());
  if (auto st = CreateFile(folder->Get(), kSidecarFile, RenderSidecar(sc), target); !st) {
    unlinkat(folder->Get(), std::string(kSkillFile).c_str(), 0);
    return Fail(st.error());
  }
  return target;
}

}  // namespace kelvra::skillpkg
