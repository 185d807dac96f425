// Private per-use directories for files that must not be shared: each call
// makes a new directory of mode 0700 with a random name.
#pragma once

#include <string>

#include "core/error.h"

namespace kelvra {

// Creates `<base>/<prefix><random>` (mode 0700; `base` is created 0700 when
// missing). An empty base means $TMPDIR, else /tmp.
Result<std::string> MakePrivateDir(const std::string& base, const std::string& prefix);

// Removes a directory tree; a missing path is not an error.
Status RemoveAll(const std::string& path);

// $TMPDIR when set and not empty, else /tmp.
std::string TempDir();

}  // namespace kelvra
