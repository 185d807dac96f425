/*
 * Discovery runs as a chain: the source lists its files, PathsSince drops those modified too
 * early, and the source reads sessions from the paths left.
 */
#include "adapter/discover.h"

#include <sys/stat.h>

#include "adapter/files.h"
#include "core/walk.h"

namespace kelvra::adapter {

Result<std::vector<SourceFile>> ListFilesUnder(const std::string& root,
                                               const std::function<bool(const std::string& path)>& keep) {
  std::vector<SourceFile> files;
  if (root.empty()) return files;
  auto walked = WalkFiles(root, [&](const std::string& path, const struct stat& st) {
    if (keep(path)) files.push_back(SourceFileOf(path, st));
  });
  // A failed walk discards the files gathered so far, so a caller cannot take a partial list for
  // the whole.
  if (!walked) return Fail(walked.error());
  return files;
}

Result<std::vector<std::string>> ChangedSince(const FileSource& source, int64_t since_ms) {
  auto files = source.ListSourceFiles();
  if (!files) return Fail(files.error());
  return PathsSince(*files, since_ms);
}

Result<std::vector<ExternalSession>> DiscoverChangedSince(const FileSource& source, int64_t since_ms) {
  auto paths = ChangedSince(source, since_ms);
  if (!paths) return Fail(paths.error());
  return source.DiscoverInFiles(*paths);
}

}  // namespace kelvra::adapter
