// What hides the vault's stored values in a text on its way out of the
// server (search, MCP answers, transcripts, prompts). Modules that send text
// out depend on this interface only, never on the vault itself.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace kelvra {

class TextMasker {
 public:
  virtual ~TextMasker() = default;
  // The text with every stored value replaced by its marker.
  virtual std::string Mask(std::string_view text) const = 0;
};

// Hides nothing: where there is no vault.
class NoMasking final : public TextMasker {
 public:
  std::string Mask(std::string_view text) const override { return std::string(text); }
};

// Masks every string inside a JSON value (a record with free text anywhere).
inline void MaskStrings(const TextMasker& m, Json& j) {
  if (j.is_string()) {
    j = m.Mask(j.get_ref<const std::string&>());
  } else if (j.is_structured()) {
    for (auto& item : j) MaskStrings(m, item);
  }
}

}  // namespace kelvra
