#include "adapter/claudecode/content.h"

#include "adapter/fields.h"
#include "adapter/text.h"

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
  std::string joined;
  bool any = false;
  std::string scratch;
  for (auto item : blocks) {
    od::value block;
    if (auto e = item.get(block)) return e;
    std::string_view type;
    std::string text_buf, thinking_buf;
    od::json_type bt;
    if (auto e = block.type().get(bt)) return e;
    if (bt != od::json_type::object) return simdjson::INCORRECT_TYPE;
    auto e = ForEachMember(block, [&](std::string_view key, od::value v) -> error_code {
      if (key == "type") return ReadStringView(v, type, scratch);
      if (key == "text") return ReadString(v, text_buf);
      if (key == "thinking") return ReadString(v, thinking_buf);
      return simdjson::SUCCESS;
    });
    if (e) return e;
    std::string type_s(type);  // the view may point into the scratch string
    const std::string* part = nullptr;
    std::string marker;
    if (type_s == "text") {
      part = &text_buf;
    } else if (type_s == "thinking") {
      part = &thinking_buf;
    } else if (type_s == "tool_use" || type_s == "tool_result") {
      marker = "[" + type_s + "]";
      part = &marker;
      out.Kind = type_s;
    } else {
      continue;
    }
    if (any) joined += '\n';
    joined += *part;
    any = true;
  }
  out.Text = std::string(TrimSpace(joined));
  return simdjson::SUCCESS;
}

}  // namespace kelvra::adapter::claudecode
