#pragma once

#include <string>

namespace kelvra::main {

// Starts xdg-open with the URL in the background; a failure is ignored.
void OpenBrowser(const std::string& url);

}  // namespace kelvra::main
