#include "core/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/fs.h"
#include "core/unique_fd.h"

namespace kelvra {

int64_t MtimeMs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

namespace {
// Walks the directory open as `fd` (taken over). Folders below are opened
// relative to it with O_NOFOLLOW, so one swapped for a link between the look
// and the open is not entered either.
Status WalkDir(UniqueFd fd, const std::string& dir,
               const std::function<void(const std::string&, const struct stat&)>& visit) {
  DIR* d = fdopendir(fd.Get());
  if (!d) return Fail("open " + dir + ": " + fs::ErrnoText(errno));
  fd.Release();
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int at = dirfd(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    struct stat st;
    if (fstatat(at, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string path = dir == "/" ? "/" + n : dir + "/" + n;
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;  // vanished or swapped for a link
        const int err = errno;
        closedir(d);
        return Fail("open " + path + ": " + fs::ErrnoText(err));
      }
      if (auto s = WalkDir(std::move(sub), path, visit); !s) {
        closedir(d);
        return s;
      }
    } else if (S_ISREG(st.st_mode)) {
      visit(path, st);
    }
    // Links, FIFOs, sockets and devices are no session files: skipped.
  }
  closedir(d);
  return Ok();
}
}  // namespace

Status WalkFiles(const std::string& root, const std::function<void(const std::string&, const struct stat&)>& visit) {
  // The root itself may be a link (a store kept elsewhere on purpose).
  struct stat st;
  if (stat(root.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Ok();
    return Fail("stat " + root + ": " + fs::ErrnoText(errno));
  }
  if (S_ISREG(st.st_mode)) {
    visit(root, st);
    return Ok();
  }
  if (!S_ISDIR(st.st_mode)) return Ok();
  UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return Ok();
    return Fail("open " + root + ": " + fs::ErrnoText(errno));
  }
  return WalkDir(std::move(fd), root, visit);
}

}  // namespace kelvra
