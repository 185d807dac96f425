// Walking a directory tree in lexical order, as the adapters' discovery does.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "core/error.h"

namespace kelvra {

// Calls `visit` for every entry below `root` that is not a directory, in
// lexical order (each directory's names sorted byte-wise, depth first),
// without following symbolic links below the root. A missing root visits
// nothing; an entry whose information cannot be read is skipped; a directory
// that cannot be listed (other than one that vanished) ends the walk with
// that error.
Status WalkFiles(const std::string& root,
                 const std::function<void(const std::string& path, const struct stat& st)>& visit);

// Modification time of a stat record in milliseconds since the epoch.
int64_t MtimeMs(const struct stat& st);

}  // namespace kelvra
