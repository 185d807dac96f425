// How tool inputs and results are kept in a transcript: whole up to a size,
// else head and tail around a note of what was left out.
#include <fmt/core.h>
#include <simdjson.h>

#include "adapter/adapter.h"
#include "core/text.h"

namespace kelvra::adapter {

std::string ClipToolText(std::string text) {
  if (text.size() <= 2 * kToolTextKeep) return text;
  std::string_view head = CutBytes(text, kToolTextKeep);
  std::string_view tail = TailBytes(text, kToolTextKeep);
  size_t cut = text.size() - head.size() - tail.size();
  std::string out;
  out.reserve(head.size() + tail.size() + 64);
  out.append(head);
  out += fmt::format("\n[… {} bytes omitidos …]\n", cut);
  out.append(tail);
  return out;
}

std::string ToolInputText(std::string_view raw_json) {
  raw_json = TrimSpace(raw_json);
  // Minifying does not validate: text that is no object or array (a CLI's
  // malformed arguments) keeps its spaces.
  bool structured = !raw_json.empty() && (raw_json.front() == '{' || raw_json.front() == '[');
  std::string compact(raw_json.size(), '\0');
  size_t len = 0;
  if (structured && simdjson::minify(raw_json.data(), raw_json.size(), compact.data(), len) == simdjson::SUCCESS) {
    compact.resize(len);
  } else {
    compact.assign(raw_json);
  }
  return ClipToolText(std::move(compact));
}

}  // namespace kelvra::adapter
