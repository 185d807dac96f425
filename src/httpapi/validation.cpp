/*
 * Turns request values that may not be accepted into user-facing error texts; nullopt means the
 * value passed. The checks keep no state and stop at the first problem found. NameProblem includes
 * the length check but not the one for control characters, which a caller has to run itself.
 */
#include "httpapi/validation.h"

#include <fmt/core.h>

#include "core/text.h"

namespace kelvra::httpapi {

std::optional<std::string> LengthProblem(std::string_view field, const std::string& text) {
  if (RuneCount(text) <= kMaxNameChars) return std::nullopt;
  return fmt::format("{} longo demais: no máximo {} caracteres", field, kMaxNameChars);
}

std::optional<std::string> IntQueryProblem(std::string_view key, const std::string& value, int64_t lo, int64_t hi,
                                           int64_t& out) {
  if (value.empty()) return std::nullopt;
  auto n = ParseInt64(value);
  // Nothing is written to out before the range check passes: with lo 1 and hi 100, "0" gives the
  // error and the caller's default survives.
  if (!n || *n < lo || *n > hi) return fmt::format("{} deve ser um número de {} a {}", key, lo, hi);
  out = *n;
  return std::nullopt;
}

std::optional<std::string> ControlCharProblem(std::string_view field, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and count as below 0x20.
    // U+0085 (C2 85) is caught, while U+00A0 (C2 A0) passes.
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;  // U+0080..U+009F in UTF-8
    if (c < 0x20 || c == 0x7F || c1)
      return fmt::format("{} não pode ter quebras de linha, tabulações nem outros caracteres de controle", field);
  }
  return std::nullopt;
}

std::optional<std::string> NameProblem(const std::string& name) {
  if (name.empty()) return "name obrigatório";
  return LengthProblem("name", name);
}

std::optional<std::string> DirsProblem(const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs)
    if (dir.empty() || dir[0] != '/') return "diretório deve ser um caminho absoluto: " + dir;
  return std::nullopt;
}

}  // namespace kelvra::httpapi
