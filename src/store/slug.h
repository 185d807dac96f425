// Slugs: the URL- and file-safe names of projects and skills.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::store {

// Lower-cases the text (every Unicode letter), turns each run of characters
// other than ASCII a-z and 0-9 into one "-", and trims "-" at both ends.
std::string Slugify(std::string_view text);

}  // namespace kelvra::store
