// Small text helpers: white space, UTF-8-safe cuts, whole-number parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// The longest name or title the system stores (projects, skills, sessions), in characters.
inline constexpr size_t kMaxNameChars = 200;

// Without leading and trailing white space (ASCII and Unicode spaces).
std::string_view TrimSpace(std::string_view s);
bool IsBlank(std::string_view s);
// The lines of a text, each trimmed, blank ones left out (views into `text`).
std::vector<std::string_view> TrimmedLines(std::string_view text);
// At most `n` bytes, never ending inside a UTF-8 sequence.
std::string_view CutBytes(std::string_view s, size_t n);
// The last `n` bytes at most, never starting inside a UTF-8 sequence.
std::string_view TailBytes(std::string_view s, size_t n);
// At most `n` Unicode code points.
std::string_view CutRunes(std::string_view s, size_t n);
// The number of Unicode code points.
size_t RuneCount(std::string_view s);
// A whole decimal number filling the text (blanks around it allowed), or
// nullopt (also beyond the range of int64).
std::optional<int64_t> ParseInt64(std::string_view s);
// ASCII letters in lower case (other bytes, UTF-8 included, unchanged).
std::string LowerAscii(std::string_view s);
// Equal but for the case of ASCII letters (header names, identifiers).
bool EqualFoldAscii(std::string_view a, std::string_view b);
// Parts joined with `sep`.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Appends `v` unless empty or already present (the lists of model names).
void AddUnique(std::vector<std::string>& list, std::string_view v);

}  // namespace kelvra
