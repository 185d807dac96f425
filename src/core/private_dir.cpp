/*
 * Creates uniquely named directories under a base that is made first if needed, and removes
 * directory trees.
 */
#include "core/private_dir.h"

#include <cstdlib>
#include <filesystem>

#include "core/fs.h"

namespace kelvra {

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

Result<std::string> MakePrivateDir(const std::string& base, const std::string& prefix) {
  std::string root = base.empty() ? TempDir() : base;
  if (auto st = fs::MakeDirAll(root, 0700); !st) return Fail(st.error());
  std::string tmpl = fs::JoinPath(root, prefix + "XXXXXX");
  // mkdtemp replaces the six X characters in place, so tmpl then holds the real path to return.
  if (!mkdtemp(tmpl.data())) return Fail("mkdtemp " + tmpl + ": " + fs::ErrnoText(errno));
  return tmpl;
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail("remove " + path + ": " + ec.message());
  return Ok();
}

}  // namespace kelvra
