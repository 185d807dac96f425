/*
 * Writes a configuration file and returns the function that removes it; separately, takes the
 * token out of an MCP address. What the cleanup removes depends on who supplied the folder: one
 * made here goes whole, a caller's folder loses just the one file. The address is split as plain
 * text, with no percent-decoding.
 */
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
    // A file that is already gone counts as removed, so the cleanup can run twice.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail("remove " + path + ": " + fs::ErrnoText(errno));
    return Ok();
  };
  return PrivateConfig{path, cleanup};
}

MCPEndpoint SplitMCPToken(std::string_view url) {
  MCPEndpoint out;
  size_t q = url.find('?');
  if (q == std::string_view::npos) {
    out.url = url;
    return out;
  }
  size_t end = url.find('#', q);
  std::string_view query = url.substr(q + 1, end == std::string_view::npos ? std::string_view::npos : end - q - 1);
  std::string kept;
  // With "?a=1&s=x&b=2#f" the passes keep "a=1", take "x" as the token and keep "b=2"; the address
  // then ends in "?a=1&b=2#f".
  while (true) {
    size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    if (param == "s" || param.substr(0, 2) == "s=") {
      out.token = param.size() > 2 ? std::string(param.substr(2)) : std::string();
    } else if (!param.empty()) {
      if (!kept.empty()) kept += '&';
      kept += param;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  out.url = url.substr(0, q);
  if (!kept.empty()) out.url += "?" + kept;
  if (end != std::string_view::npos) out.url += url.substr(end);
  return out;
}

}  // namespace kelvra::adapter
