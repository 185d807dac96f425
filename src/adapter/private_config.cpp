#include "adapter/private_config.h"

#include <unistd.h>

#include <cerrno>

#include "core/fs.h"
#include "core/private_dir.h"

namespace kelvra::adapter {

Result<PrivateConfig> WritePrivateConfig(const std::string& root, const std::string& dir, std::string_view prefix,
                                         std::string_view name, std::string_view content) {
  std::string folder = dir;
  const bool own_folder = folder.empty();
  if (own_folder) {
    auto made = MakePrivateDir(root, std::string(prefix));
    if (!made) return Fail(made.error());
    folder = *made;
  }
  std::string path = fs::JoinPath(folder, name);
  if (auto st = fs::WriteFileAtomic(path, content, 0600); !st) {
    if (own_folder) (void)RemoveAll(folder);
    return Fail(st.error());
  }
  auto cleanup = [path, folder, own_folder]() -> Status {
    if (own_folder) return RemoveAll(folder);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail("remove " + path + ": " + fs::ErrnoText(errno));
    return Ok();
  };
  return PrivateConfig{path, cleanup};
}

}  // namespace kelvra::adapter
