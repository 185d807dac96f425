#include "adapter/claudecode/content.h"

#include <list>
#include <vector>

#include "adapter/fields.h"
#include "core/text.h"

namespace kelvra::adapter::claudecode {

using simdjson::error_code;

error_code ExtractContent(od::value content, Extracted& out) {
  out = Extracted{};
  od::json_type t;
  if (auto e = content.type().get(t)) return e;
  if (t == od::json_type::null) return simdjson::SUCCESS;
  if (t == od::json_type::string) return ReadString(content, out.Text);
  if (t != od::json_type::array) {
    std::string_view raw;
    if (t == od::json_type::object) {
      od::object o;
      if (auto e = content.get_object().get(o)) return e;
      if (auto e = o.raw_json().get(raw)) return e;
    } else {
      raw = content.raw_json_token();
    }
    out.Text = std::string(TrimSpace(raw));
    return simdjson::SUCCESS;
  }
  od::array blocks;
  if (auto e = content.get_array().get(blocks)) return e;
  // Views into the parser's string buffer (valid for this line), copied once at the end.
  std::vector<std::string_view> parts;
  std::list<std::string> owned;  // the rare texts with a lone surrogate half; growing keeps earlier ones in place
  std::string scratch;
  for (auto item : blocks) {
    od::value block;
    if (auto e = item.get(block)) return e;
    od::json_type bt;
    if (auto e = block.type().get(bt)) return e;
    if (bt != od::json_type::object) return simdjson::INCORRECT_TYPE;
    std::string_view type, text, thinking;
    auto read = [&](od::value v, std::string_view& out) -> error_code {
      if (auto e = ReadStringView(v, out, scratch)) return e;
      if (!scratch.empty() && out.data() == scratch.data()) {
        owned.push_back(std::move(scratch));
        out = owned.back();
        scratch.clear();
      }
      return simdjson::SUCCESS;
    };
    auto e = ForEachMember(block, [&](std::string_view key, od::value v) -> error_code {
      if (key == "type") return read(v, type);
      if (key == "text") return read(v, text);
      if (key == "thinking") return read(v, thinking);
      return simdjson::SUCCESS;
    });
    if (e) return e;
    if (type == "text") {
      parts.push_back(text);
    } else if (type == "thinking") {
      parts.push_back(thinking);
    } else if (type == "tool_use") {
      parts.push_back("[tool_use]");
      out.Kind = "tool_use";
    } else if (type == "tool_result") {
      parts.push_back("[tool_result]");
      out.Kind = "tool_result";
    }
  }
  if (parts.size() == 1) {
    out.Text.assign(TrimSpace(parts[0]));
    return simdjson::SUCCESS;
  }
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '\n';
    joined += parts[i];
  }
  std::string_view trimmed = TrimSpace(joined);
  if (trimmed.size() == joined.size()) out.Text = std::move(joined);
  else out.Text.assign(trimmed);
  return simdjson::SUCCESS;
}

}  // namespace kelvra::adapter::claudecode
