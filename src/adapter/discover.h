// Discovery of sessions kept in files: which files a program's folder holds,
// and which of them changed since a time. What a session of one file is
// (its id, folder, title) stays with each CLI.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "adapter/adapter.h"

namespace kelvra::adapter {

// The regular files below `root` whose path `keep` accepts, in the walk's
// lexical order (see WalkFiles: no link below the root is followed). A root
// of "" or one that is missing holds none.
Result<std::vector<SourceFile>> ListFilesUnder(const std::string& root,
                                               const std::function<bool(const std::string& path)>& keep);

// The paths of `source`'s files modified at or after `since_ms` (0 = all).
Result<std::vector<std::string>> ChangedSince(const FileSource& source, int64_t since_ms);

// The sessions kept in those files.
Result<std::vector<ExternalSession>> DiscoverChangedSince(const FileSource& source, int64_t since_ms);

}  // namespace kelvra::adapter
