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
  if (!n || *n < lo || *n > hi) return fmt::format("{} deve ser um número de {} a {}", key, lo, hi);
  out = *n;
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
