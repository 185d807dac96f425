#include "httpapi/validation.h"

#include <fmt/core.h>

namespace kelvra::httpapi {

std::optional<std::string> NameProblem(const std::string& name) {
  if (name.empty()) return "name obrigatório";
  size_t chars = 0;
  for (unsigned char c : name) chars += (c & 0xC0) != 0x80;  // count the first byte of each UTF-8 character
  if (chars > kMaxNameChars) return fmt::format("name longo demais: no máximo {} caracteres", kMaxNameChars);
  return std::nullopt;
}

std::optional<std::string> DirsProblem(const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs)
    if (dir.empty() || dir[0] != '/') return "diretório deve ser um caminho absoluto: " + dir;
  return std::nullopt;
}

}  // namespace kelvra::httpapi
