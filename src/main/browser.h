#pragma once

#include <string>

namespace kelvra::cmd {

// Starts xdg-open with the URL in the background; a failure is ignored.
void openBrowser(const std::string& url);

}  // namespace kelvra::cmd
