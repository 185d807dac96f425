/*
 * Handles paths as text and wraps file operations so that failures come back as values. Joining,
 * taking the parent and resolving all start from the normal form CleanPath gives. Both readers
 * check that the open descriptor is a regular file and then share one read loop with a byte limit.
 * Writing goes to a temporary file that is renamed into place. IsWithin compares its arguments as
 * given, so both must already be in the same normal form.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/unique_fd.h"
#include "core/uuid.h"

namespace kelvra::fs {

std::string ErrnoText(int err) {
  char buf[256];
  // This is the GNU strerror_r, which returns the text and may leave `buf` unused.
  const char* s = strerror_r(err, buf, sizeof buf);
  std::string t = s;
  // Keep the lower-case style of error texts ("no such file or directory").
  if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z') t[0] = static_cast<char>(t[0] - 'A' + 'a');
  return t;
}

// Works on the text alone, without asking the file system, so ".." after a symbolic link removes
// the link's name and not the last part of its target.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // With nothing left to remove, ".." is dropped at the root and kept in a relative path:
      // "/../a" gives "/a", while "a/../.." gives "..".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(seg);
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return CleanPath(s);
}

std::string ParentDir(std::string_view path) {
  std::string c = CleanPath(path);
  auto pos = c.rfind('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return c.substr(0, pos);
}

// When realpath fails, as for a file that does not exist yet, the cleaned path is returned
// instead; RealPath gives nullopt there.
std::string ResolvePath(std::string_view path) {
  std::string p = CleanPath(path);
  // CleanPath returns at least ".", so p[0] exists even for an empty argument.
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) p = JoinPath(cwd, p);
  }
  char real[PATH_MAX];
  if (realpath(p.c_str(), real) != nullptr) return real;
  return p;
}

std::optional<std::string> RealPath(std::string_view path) {
  std::string p = CleanPath(path);
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    p = JoinPath(cwd, p);
  }
  char real[PATH_MAX];
  if (realpath(p.c_str(), real) == nullptr) return std::nullopt;
  return std::string(real);
}

bool IsWithin(std::string_view path, std::string_view root) {
  if (path == root) return true;
  // The root already ends in its slash, so the test below would look one character too far: for
  // "/etc" it would find 'e'.
  if (root == "/") return !path.empty() && path[0] == '/';
  // The slash after the prefix is what keeps "/a/bc" out of "/a/b" while letting "/a/b/c" in.
  return path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/';
}

std::string UserHomeDir() {
  // An empty HOME counts as unset and leads to the user database; the result is "" when that has
  // no entry either.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h) return h;
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return "";
}

// Recurses upwards until an ancestor exists, then creates the directories on the way back down.
// stat follows links, so a link to a directory counts as one.
Status MakeDirAll(const std::string& path, mode_t mode) {
  std::string p = CleanPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail("mkdir " + p + ": " + ErrnoText(ENOTDIR));
  }
  std::string parent = ParentDir(p);
  if (parent != p && parent != "." && parent != "/") {
    if (auto s = MakeDirAll(parent, mode); !s) return s;
  }
  // EEXIST is accepted because another process may create the directory between the stat above and
  // this call.
  if (mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return Fail("mkdir " + p + ": " + ErrnoText(errno));
  return Ok();
}

namespace {
// Reads from `fd` to its end, failing once more than `max_bytes` came.
Status ReadAll(int fd, const std::string& path, size_t max_bytes, std::string& out, bool& over) {
  over = false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) return Ok();
    // Passing the limit returns Ok with `over` set, and the caller words the error. The chunk that
    // would cross it is not appended, so `out` never exceeds max_bytes.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      over = true;
      return Ok();
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

std::string TooLargeText(const std::string& path, const std::string& size, size_t max_bytes) {
  return "arquivo grande demais para ler (" + size + "; o limite é " + SizeText(static_cast<int64_t>(max_bytes)) +
         "): " + path;
}
}  // namespace

// lstat does not follow links, so a symbolic link to a directory gives false.
bool IsPlainDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SizeText(int64_t bytes) {
  // The shifts round down: 2047 bytes reads as "1 KiB".
  if (bytes >= (int64_t(1) << 20)) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (int64_t(1) << 10)) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

Result<RegularFile> OpenRegular(const std::string& path) {
  // O_NONBLOCK: a FIFO in place of a file must not stall us waiting for a writer.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) {
    // Saved at once, since the lstat below may overwrite errno.
    const int err = errno;
    struct stat lst;
    // ELOOP also comes from a loop of links earlier in the path, so lstat confirms that the last
    // component itself is a link.
    if (err == ELOOP && lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
      return Fail("link simbólico não é seguido: " + path);
    return Fail("open " + path + ": " + ErrnoText(err));
  }
  RegularFile f{std::move(fd), {}};
  // The status comes from the open descriptor, so the file checked is the one read later, even if
  // the path is replaced meanwhile.
  if (fstat(f.fd.Get(), &f.st) != 0) return Fail("stat " + path + ": " + ErrnoText(errno));
  if (!S_ISREG(f.st.st_mode)) return Fail("não é um arquivo comum: " + path);
  return f;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  auto f = OpenRegular(path);
  if (!f) return Fail(f.error());
  if (f->st.st_size > static_cast<off_t>(max_bytes))
    return Fail(TooLargeText(path, SizeText(f->st.st_size), max_bytes));
  std::string out;
  out.reserve(static_cast<size_t>(f->st.st_size) + 64);
  bool over = false;
  if (auto st = ReadAll(f->fd.Get(), path, max_bytes, out, over); !st) return Fail(st.error());
  // Grown since its status was taken.
  if (over) return Fail(TooLargeText(path, "mais de " + SizeText(static_cast<int64_t>(max_bytes)), max_bytes));
  return out;
}

// Unlike ReadRegularFile, this follows a symbolic link at the end of the path and sets no limit
// but the largest size of a string.
Result<std::string> ReadFile(const std::string& path) {
  // Opened without blocking so a FIFO in place of a file cannot stall us.
  UniqueFd owned(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!owned) return Fail("open " + path + ": " + ErrnoText(errno));
  const int fd = owned.Get();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail("read " + path + ": não é um arquivo comum");
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  bool over = false;
  if (auto s = ReadAll(fd, path, std::string().max_size(), out, over); !s) return Fail(s.error());
  return out;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // The temporary name lies beside the target because rename works only within one file system.
  // O_EXCL below makes the open fail if the name is already taken, so no existing file is
  // overwritten.
  std::string tmp = path + ".tmp-" + NewUUID().substr(0, 8);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail("open " + tmp + ": " + ErrnoText(errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close and unlink, either of which may change errno.
      int e = errno;
      close(fd);
      unlink(tmp.c_str());
      return Fail("write " + tmp + ": " + ErrnoText(e));
    }
    // write may take only part of the data, so the next round goes on from `off`.
    off += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that after a crash the final name does not point at
  // contents that were never written out.
  if (fsync(fd) != 0 || close(fd) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return Fail("write " + tmp + ": " + ErrnoText(e));
  }
  // rename replaces an existing target in one step: whoever opens the path gets the old contents
  // or the new, not a mixture.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return Fail("rename " + path + ": " + ErrnoText(e));
  }
  return Ok();
}

Status RemoveTree(const std::string& path) {
  // remove_all deletes a symbolic link itself and never descends through it.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // A path that does not exist sets no error, so removing it twice succeeds.
  if (ec) return Fail("remover " + path + ": " + ec.message());
  return Ok();
}

}  // namespace kelvra::fs
