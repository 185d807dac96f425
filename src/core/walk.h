// Walking a directory tree in lexical order, as the adapters' discovery does.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "core/error.h"

namespace kelvra {

// Calls `visit` for every regular file below `root`, in lexical order (each
// directory's names sorted byte-wise, depth first). Below the root no
// symbolic link is followed or handed over: a linked folder is not entered
// and a linked file is not visited, so the walk never leaves the root; FIFOs,
// sockets and devices are skipped too. The root itself may be a link. A
// missing root visits nothing; an entry whose information cannot be read is
// skipped; a directory that cannot be listed (other than one that vanished)
// ends the walk with that error.
Status WalkFiles(const std::string& root,
                 const std::function<void(const std::string& path, const struct stat& st)>& visit);

// Modification time of a stat record in milliseconds since the epoch.
int64_t MtimeMs(const struct stat& st);

}  // namespace kelvra
