#pragma once

#include <string>

namespace kelvra::main {

// Starts xdg-open with a URL or a file in the background; a failure is ignored.
void OpenBrowser(const std::string& target);

}  // namespace kelvra::main
