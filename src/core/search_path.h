// Finding a program on the search path ($PATH), as a shell would.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvra {

// Full path of the first executable regular file named `name` in the
// directories of $PATH; a name containing '/' is checked as it is.
Result<std::string> LookPath(std::string_view name);

}  // namespace kelvra
