// File helpers the adapters share.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::adapter {

bool EndsWith(std::string_view s, std::string_view suffix);
bool StartsWith(std::string_view s, std::string_view prefix);
// The last path element, and the same without a trailing ".jsonl".
std::string BaseName(std::string_view path);
std::string BaseNameWithoutJsonl(std::string_view path);
// <home>/<rel>, or "" when the home directory is unknown.
std::string HomeJoin(std::string_view rel);

}  // namespace kelvra::adapter
