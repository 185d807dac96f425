// Double-quoted, escaped rendering of a text for messages ("%q" style).
#pragma once

#include <string>
#include <string_view>

namespace kelvra {

// The text in double quotes with \" \\ and the usual control escapes; other
// non-printable characters as \xXX, \uXXXX or \UXXXXXXXX, invalid UTF-8 bytes
// as \xXX.
std::string Quote(std::string_view text);

}  // namespace kelvra
