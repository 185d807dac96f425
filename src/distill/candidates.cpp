/*
 * Turns a model's free-form answer into checked candidates. ParseCandidates cuts out the array,
 * bounds its nesting, parses it and decodes each item by member name; IsValid then sorts the
 * usable from the dropped. Two kinds of fault are kept apart: a member of the wrong JSON type
 * gives up the whole answer, while a missing member costs just that candidate. CandidatePayload
 * writes an accepted candidate back as JSON for storage.
 */
#include "distill/candidates.h"

#include <array>
#include <cctype>
#include <optional>

#include "core/json.h"
#include "core/log.h"
#include "core/quote.h"
#include "core/text.h"

namespace kelvra::distill {
namespace {

// IsValid tests the first four kinds of requirement by name and treats what remains as
// skill.correction, so a type added here needs its own branch there.
constexpr std::array<std::string_view, 5> kTypes = {"skill.learned", "skill.correction", "skill.variant",
                                                    "create_project", "add_memory"};

bool Filled(const std::string& s) { return !IsBlank(s); }

// Lets a member such as "Skill_ID" fill skill_id, since models vary the letter case.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Why a member cannot be read, or nullopt; a null member leaves the field as it is.
std::optional<std::string> ReadText(const Json& v, std::string_view key, std::string& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return std::string(key) + " deve ser texto";
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> ReadList(const Json& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    // Unlike ReadText, a null here empties the list.
    out.clear();
    return std::nullopt;
  }
  if (!v.is_array()) return "parent_skill_ids deve ser uma lista";
  out.clear();
  for (const auto& e : v) {
    if (e.is_null()) {
      // A null element becomes an empty text, so the list keeps its length.
      out.emplace_back();
    } else if (!e.is_string()) {
      return "parent_skill_ids deve ser uma lista de textos";
    } else {
      out.push_back(e.get<std::string>());
    }
  }
  return std::nullopt;
}

std::optional<std::string> Decode(const Json& obj, Candidate& c) {
  if (obj.is_null()) return std::nullopt;  // an empty candidate, dropped as invalid
  if (!obj.is_object()) return "item não é um objeto";
  // The pointers lead into `c`, so reading a member through this table fills the candidate
  // directly.
  const std::pair<std::string_view, std::string*> texts[] = {
      {"type", &c.Type},       {"title", &c.Title},      {"name", &c.Name},         {"description", &c.Description},
      {"content", &c.Content}, {"skill_id", &c.SkillID}, {"evidence", &c.Evidence}, {"project_id", &c.ProjectID}};
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (SameLetters(it.key(), "parent_skill_ids")) {
      // The reason travels up to ParseCandidates, which logs it and returns no candidates at all.
      if (auto why = ReadList(it.value(), c.ParentSkillIDs)) return why;
      continue;
    }
    for (auto [key, field] : texts) {
      if (!SameLetters(it.key(), key)) continue;
      if (auto why = ReadText(it.value(), key, *field)) return why;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

bool IsValid(const Candidate& c) {
  bool known = false;
  for (auto t : kTypes) known = known || TrimSpace(c.Type) == t;
  if (!known || !Filled(c.Title) || !Filled(c.Evidence)) return false;
  // A view into c.Type, without the surrounding blanks that the comparisons below would trip over.
  std::string_view type = TrimSpace(c.Type);
  if (type == "add_memory") return Filled(c.Content) || Filled(c.Description);
  if (type == "skill.learned" || type == "skill.variant") return Filled(c.Name) && Filled(c.Content);
  if (type == "create_project") return Filled(c.Description);
  return Filled(c.SkillID) && Filled(c.Content);  // skill.correction
}

ParsedCandidates ParseCandidates(std::string_view answer) {
  ParsedCandidates out;
  std::string_view text = TrimSpace(answer);
  size_t open = text.find('[');
  size_t close = text.rfind(']');
  // Drops prose or code fences around the array: "Here: [{...}] done" becomes "[{...}]". Without
  // such a pair the whole text is parsed, so a plain "null" ends quietly with no candidates.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    text = text.substr(open, close - open + 1);

  // The answer comes from a model: refuse nesting that would exhaust the stack.
  if (!JsonDepthWithin(text)) {
    Logf("distill: JSON inválido: {}", kTooDeepText);
    return out;
  }
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // Only the position: the message would quote the answer.
    Logf("distill: JSON inválido: erro de sintaxe no byte {}", e.byte);
    return out;
  }
  if (doc.is_null()) return out;
  if (!doc.is_array()) {
    Logf("distill: JSON inválido: a resposta não é um array");
    return out;
  }
  // Every item is decoded before one is accepted, so an unreadable last item also discards those
  // ahead of it, with dropped still 0.
  std::vector<Candidate> all;
  for (const auto& item : doc) {
    Candidate c;
    if (auto why = Decode(item, c)) {
      Logf("distill: JSON inválido: {}", *why);
      return out;
    }
    all.push_back(std::move(c));
  }
  for (auto& c : all) {
    if (IsValid(c)) {
      c.Type = std::string(TrimSpace(c.Type));  // the type is matched exactly from here on
      out.candidates.push_back(std::move(c));
      continue;
    }
    // Both texts come from the model; quoting keeps a line break in a title from splitting the log
    // line.
    Logf("distill: candidato descartado (type={} title={})", Quote(c.Type), Quote(c.Title));
    ++out.dropped;
  }
  return out;
}

std::string CandidatePayload(const Candidate& c) {
  Json p = Json::object();
  // An add_memory candidate may be valid with a description alone, which then serves as the
  // content.
  p["content"] = c.Content.empty() ? c.Description : c.Content;
  p["description"] = c.Description;
  p["name"] = c.Name;
  if (c.ParentSkillIDs.empty()) {
    // Set by hand because an empty vector would be written as [].
    p["parent_skill_ids"] = nullptr;
  } else {
    p["parent_skill_ids"] = c.ParentSkillIDs;
  }
  return EncodeCompact(p);
}

}  // namespace kelvra::distill
