// Checks of names and folders a request brings, shared by the routes that
// create or rename projects, skills and sessions' projects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace kelvra::httpapi {

// The error text for a name that may not be stored ("" is missing, over
// kMaxNameChars characters is too long), or nullopt when it is fine.
std::optional<std::string> NameProblem(const std::string& name);
// The error text for a text holding a control character (a line break, a
// tab, DEL or another C0/C1 control), which would break the lines, headings
// and variable names it ends up in; nullopt when it has none.
std::optional<std::string> ControlCharProblem(std::string_view field, std::string_view text);
// "<field> longo demais: …" for a text over kMaxNameChars characters, or nullopt.
std::optional<std::string> LengthProblem(std::string_view field, const std::string& text);
// Reads an optional whole-number query value into `out` (left alone when
// the value is empty): the error text when it is not a number from lo to hi.
std::optional<std::string> IntQueryProblem(std::string_view key, const std::string& value, int64_t lo, int64_t hi,
                                           int64_t& out);
// The error text for the first folder that is not an absolute path, or nullopt.
std::optional<std::string> DirsProblem(const std::vector<std::string>& dirs);

}  // namespace kelvra::httpapi
