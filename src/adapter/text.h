// Small text helpers the adapters share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra::adapter {

// Without leading and trailing white space (ASCII and Unicode spaces).
std::string_view TrimSpace(std::string_view s);
bool IsBlank(std::string_view s);
// At most `n` bytes, never ending inside a UTF-8 sequence.
std::string_view CutBytes(std::string_view s, size_t n);
// At most `n` Unicode code points.
std::string_view CutRunes(std::string_view s, size_t n);
// Parts joined with `sep`.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Appends `v` unless empty or already present (the lists of model names).
void AddUnique(std::vector<std::string>& list, std::string_view v);

}  // namespace kelvra::adapter
