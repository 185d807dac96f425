/*
 * Resolves a program name to a file that can be run. A name with a slash is tested directly;
 * another is joined to each $PATH entry in turn, and the first hit wins, made absolute if its
 * entry was relative.
 */
#include "core/search_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/fs.h"

namespace kelvra {

namespace {
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a program counts. Directories often carry the execute bit
  // too, hence the test for a regular file.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(path.c_str(), X_OK) == 0;
}
}  // namespace

Result<std::string> LookPath(std::string_view name) {
  std::string n(name);
  auto not_found = [&] { return Fail("exec: \"" + n + "\": executable file not found in $PATH"); };
  if (n.empty()) return not_found();
  if (n.find('/') != std::string::npos) {
    if (IsExecutableFile(n)) return n;
    return Fail("exec: \"" + n + "\": " + fs::ErrnoText(ENOENT));
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  size_t i = 0;
  // With <= a trailing empty entry is tried too: for "/bin:" the last round has i equal to the
  // size. An unset PATH likewise tries the working directory once.
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string_view::npos) j = path.size();
    std::string dir(path.substr(i, j - i));
    if (dir.empty()) dir = ".";  // an empty entry means the working directory
    std::string candidate = dir + "/" + n;
    if (IsExecutableFile(candidate)) {
      if (candidate[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) candidate = fs::JoinPath(cwd, candidate);
      }
      return candidate;
    }
    i = j + 1;
  }
  return not_found();
}

}  // namespace kelvra
