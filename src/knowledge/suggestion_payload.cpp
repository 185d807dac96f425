/*
 * Turns a suggestion's stored text into typed fields, keeping the whole parsed object in raw as
 * well. Parsing stops at the first bad member with an Invalid error, so a caller gets either a
 * complete payload or none.
 */
#include "knowledge/suggestion_payload.h"

#include <fmt/core.h>

namespace kelvra::knowledge {
namespace {

Error BadPayload(const std::string& why) { return Error("payload inválido: " + why, ErrorKind::Invalid); }

}  // namespace

Result<SuggestionPayload> ParseSuggestionPayload(const std::string& text) {
  SuggestionPayload p;
  // With exceptions off, malformed text gives a discarded value, which the next check turns into
  // an error.
  p.raw = Json::parse(text, nullptr, false);
  if (p.raw.is_discarded()) return Fail(BadPayload("JSON malformado"));
  if (!p.raw.is_object()) return Fail(BadPayload("não é um objeto JSON"));
  // Absent and null members are treated alike: {"name": null} leaves name empty, while {"name": 5}
  // is an error.
  for (auto [member, field] : {std::pair{"name", &p.name},
                               {"description", &p.description},
                               {"content", &p.content},
                               {"diff", &p.diff},
                               {"change_summary", &p.change_summary},
                               {"evidence", &p.evidence},
                               {"authorship", &p.authorship}}) {
    if (!p.raw.contains(member) || p.raw[member].is_null()) continue;
    if (!p.raw[member].is_string()) return Fail(BadPayload(fmt::format("{} deve ser texto", member)));
    *field = p.raw[member].get<std::string>();
  }
  for (auto [member, field] : {std::pair{"dirs", &p.dirs}, {"parent_skill_ids", &p.parent_skill_ids}}) {
    if (!p.raw.contains(member) || p.raw[member].is_null()) continue;
    const auto& list = p.raw[member];
    if (!list.is_array()) return Fail(BadPayload(fmt::format("{} deve ser uma lista", member)));
    for (const auto& v : list) {
      if (!v.is_string()) return Fail(BadPayload(fmt::format("{} deve ser uma lista de textos", member)));
      field->push_back(v.get<std::string>());
    }
  }
  // Unlike the members above, a value of another type, such as "12" or 1.5, is not an error: the
  // field stays empty.
  if (p.raw.contains("base_updated_at") && p.raw["base_updated_at"].is_number_integer())
    p.base_updated_at = p.raw["base_updated_at"].get<int64_t>();
  return p;
}

}  // namespace kelvra::knowledge
