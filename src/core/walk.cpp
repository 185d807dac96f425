#include "core/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/fs.h"

namespace kelvra {

int64_t MtimeMs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

namespace {
Status WalkDir(const std::string& dir,
               const std::function<void(const std::string&, const struct stat&)>& visit) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return Ok();
    return Fail("open " + dir + ": " + fs::ErrnoText(errno));
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int fd = dirfd(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    struct stat st;
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string path = dir == "/" ? "/" + n : dir + "/" + n;
    if (S_ISDIR(st.st_mode)) {
      if (auto s = WalkDir(path, visit); !s) {
        closedir(d);
        return s;
      }
    } else {
      visit(path, st);
    }
  }
  closedir(d);
  return Ok();
}
}  // namespace

Status WalkFiles(const std::string& root,
                 const std::function<void(const std::string&, const struct stat&)>& visit) {
  struct stat st;
  if (stat(root.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Ok();
    return Fail("lstat " + root + ": " + fs::ErrnoText(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    visit(root, st);
    return Ok();
  }
  return WalkDir(root, visit);
}

}  // namespace kelvra
