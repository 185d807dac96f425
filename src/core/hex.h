// Bytes written as hexadecimal text and read back (keys, salts, stored values).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

// Two lowercase hex digits per byte.
std::string HexEncode(std::string_view bytes);
// The bytes a text of hex digits (either case) stands for; nullopt for an
// odd length or any other character.
std::optional<std::string> HexDecode(std::string_view hex);

}  // namespace kelvra
