// The page the server opens in the browser at start: a private file in the
// data directory that forwards to the address with a one-time login code, so
// the install token never shows on a command line (xdg-open's arguments are
// visible to every user of the machine in ps).
#pragma once

#include <string>

#include "core/error.h"

namespace kelvra::main {

inline constexpr const char* kLoginPageFile = "open.html";

// Writes <data_dir>/open.html (mode 0600), replacing the one of an earlier
// start, redirecting to `address` (meta refresh, and a link without
// scripts); returns its path.
Result<std::string> WriteLoginPage(const std::string& data_dir, const std::string& address);

}  // namespace kelvra::main
