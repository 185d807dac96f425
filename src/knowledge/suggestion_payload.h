// The payload of a suggestion, read the same way by the applier and by auto-apply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace kelvra::knowledge {

// The members the applier reads; absent ones are empty.
struct SuggestionPayload {
  std::string name, description, content, diff, change_summary, evidence, authorship;
  std::vector<std::string> dirs, parent_skill_ids;
  std::optional<int64_t> base_updated_at;  // update_skill: the skill's updated_at when proposed
  Json raw;
};

// Invalid ("payload inválido: ...") for text that is not a JSON object or a
// member of the wrong type.
Result<SuggestionPayload> ParseSuggestionPayload(const std::string& text);

}  // namespace kelvra::knowledge
