/*
 * Splits a model's answer into prose, pipeline records and the remaining candidates as JSON text.
 * ParseAnswer repairs raw control characters first, then decodes the bracketed span and sorts its
 * elements by type. When the span does not decode, the whole trimmed answer becomes prose. Masking
 * is a separate step for the caller, run on the decoded structs.
 */
#include "chat/answer.h"

#include "core/json.h"
#include "core/text.h"
#include "secretscan/patterns.h"

namespace kelvra::chat {

namespace {

constexpr std::string_view kFence = "```json";

// The span from the first "[" to the last "]"; npos when there is none.
std::pair<size_t, size_t> ArraySpan(std::string_view s) {
  const size_t open = s.find('[');
  const size_t close = s.rfind(']');
  // The last test covers brackets in the wrong order: "] x [" gives open 4 and close 0, which is
  // no span.
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
    return {std::string_view::npos, std::string_view::npos};
  return {open, close};
}

std::optional<nlohmann::json> DecodeArray(std::string_view s) {
  auto [open, close] = ArraySpan(s);
  if (open == std::string_view::npos) return std::nullopt;
  auto span = s.substr(open, close - open + 1);
  // Depth is checked before parsing, so text nested past the limit never reaches the parser.
  if (!JsonDepthWithin(span)) return std::nullopt;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line rejects.
  auto j = nlohmann::json::parse(span, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  return j;
}

// A missing member and one of another type both read as "", so a numeric skill_id does not throw.
std::string StringMember(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void Mask(std::string& s) { s = secretscan::MaskSecrets(s); }

PipelineCandidate ReadPipeline(const nlohmann::json& el) {
  PipelineCandidate p{.name = StringMember(el, "name"),
                      .title = StringMember(el, "title"),
                      .evidence = StringMember(el, "evidence"),
                      .project_id = StringMember(el, "project_id")};
  if (auto steps = el.find("steps"); steps != el.end() && steps->is_array()) {
    for (const auto& st : *steps) {
      if (!st.is_object()) continue;
      p.steps.push_back(PipelineStep{.skill_id = StringMember(st, "skill_id"),
                                     .note = StringMember(st, "note"),
                                     .inputs = StringMember(st, "inputs"),
                                     .credentials = StringMember(st, "credentials")});
    }
  }
  return p;
}

}  // namespace

std::string SanitizeCandidateJSON(std::string_view answer) {
  auto [open, close] = ArraySpan(answer);
  if (open == std::string_view::npos) return std::string(answer);
  std::string out(answer.substr(0, open));
  bool in_string = false;
  for (size_t i = open; i <= close; ++i) {
    const char c = answer[i];
    // An escape and the character after it are copied as a pair, so an escaped quote does not flip
    // in_string.
    if (in_string && c == '\\' && i + 1 <= close) {
      out += c;
      out += answer[++i];
      continue;
    }
    // Only characters inside strings are rewritten; a line feed between two array elements is
    // legal JSON and stays as it is.
    if (c == '"') in_string = !in_string;
    if (in_string && c == '\t') {
      out += "\\t";
    } else if (in_string && c == '\n') {
      out += "\\n";
    } else if (in_string && c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  out += answer.substr(close + 1);
  return out;
}

ParsedAnswer ParseAnswer(std::string_view answer) {
  const std::string repaired = SanitizeCandidateJSON(answer);
  const std::string_view trimmed = TrimSpace(repaired);
  ParsedAnswer out;
  auto arr = DecodeArray(trimmed);
  if (!arr) {
    out.text = std::string(trimmed);
    return out;
  }
  // This finds the same first "[" that DecodeArray started from, so the prose stops exactly where
  // the array begins. Text after the last "]", such as a closing fence, is left out.
  std::string_view before = TrimSpace(trimmed.substr(0, trimmed.find('[')));
  if (before.ends_with(kFence)) before = TrimSpace(before.substr(0, before.size() - kFence.size()));
  out.text = std::string(before);
  out.has_array = true;
  nlohmann::json rest = nlohmann::json::array();
  for (auto& el : *arr) {
    if (el.is_object() && StringMember(el, "type") == "pipeline") {
      out.pipelines.push_back(ReadPipeline(el));
    } else {
      rest.push_back(std::move(el));
    }
  }
  out.candidates = rest.dump();
  return out;
}

void MaskSecretsIn(distill::Candidate& c) {
  for (auto* s : {&c.Title, &c.Name, &c.Description, &c.Content, &c.Evidence}) Mask(*s);
}

// The skill and project ids stay as decoded; the other texts are replaced in place.
void MaskSecretsIn(PipelineCandidate& p) {
  for (auto* s : {&p.name, &p.title, &p.evidence}) Mask(*s);
  for (auto& st : p.steps)
    for (auto* s : {&st.note, &st.inputs, &st.credentials}) Mask(*s);
}

}  // namespace kelvra::chat
