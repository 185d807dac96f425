#include "adapter/claudecode/content.h"

#include <list>
#include <vector>

#include "adapter/fields.h"
#include "adapter/files.h"
#include "core/text.h"

namespace kelvra::adapter::claudecode {

using simdjson::error_code;

namespace {

// Texts joined by line feeds, trimmed as a whole.
void JoinTrimmed(const std::vector<std::string_view>& parts, std::string& out) {
  if (parts.size() == 1) {
    out.assign(TrimSpace(parts[0]));
    return;
  }
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '\n';
    joined += parts[i];
  }
  std::string_view trimmed = TrimSpace(joined);
  if (trimmed.size() == joined.size())
    out = std::move(joined);
  else
    out.assign(trimmed);
}

// A tool result's `content`: a string is the text; in an array, text parts
// give their text and other parts (a tool reference, an image) their compact
// JSON, joined by line feeds.
error_code ToolResultText(od::value content, std::string& out) {
  od::json_type t;
  if (auto e = content.type().get(t)) return e;
  if (t == od::json_type::null) return simdjson::SUCCESS;
  if (t == od::json_type::string) return ReadString(content, out);
  if (t != od::json_type::array) {
    std::string_view raw;
    if (auto e = RawJson(content, raw)) return e;
    out = ToolInputText(raw);
    return simdjson::SUCCESS;
  }
  od::array parts;
  if (auto e = content.get_array().get(parts)) return e;
  std::string scratch[2];
  bool first = true;
  for (auto item : parts) {
    od::value part;
    if (auto e = item.get(part)) return e;
    od::json_type pt;
    if (auto e = part.type().get(pt)) return e;
    if (!first) out += '\n';
    first = false;
    if (pt != od::json_type::object) {
      std::string_view raw;
      if (auto e = RawJson(part, raw)) return e;
      out += ToolInputText(raw);
      continue;
    }
    od::object o;
    if (auto e = part.get_object().get(o)) return e;
    std::string_view type, text;
    auto e = ForEachMember(o, [&](std::string_view key, od::value v) -> error_code {
      if (key == "type") return ReadStringView(v, type, scratch[0]);
      if (key == "text") return ReadStringView(v, text, scratch[1]);
      return simdjson::SUCCESS;
    });
    if (e) return e;
    if (type == "text") {
      out += text;
      continue;
    }
    // Every member was walked: the object's raw text ends at its closing brace.
    std::string_view raw;
    if (auto e = o.raw_json().get(raw)) return e;
    out += ToolInputText(raw);
  }
  return simdjson::SUCCESS;
}

}  // namespace

error_code ExtractContent(od::value content, Extracted& out) {
  out = Extracted{};
  od::json_type t;
  if (auto e = content.type().get(t)) return e;
  if (t == od::json_type::null) return simdjson::SUCCESS;
  if (t == od::json_type::string) return ReadString(content, out.Text);
  if (t != od::json_type::array) {
    std::string_view raw;
    if (auto e = RawJson(content, raw)) return e;
    out.Text = std::string(TrimSpace(raw));
    return simdjson::SUCCESS;
  }
  od::array blocks;
  if (auto e = content.get_array().get(blocks)) return e;
  // Views into the parser's string buffer (valid for this line), copied once at the end.
  std::vector<std::string_view> texts, thoughts;
  std::list<std::string> owned;  // the rare texts with a lone surrogate half; growing keeps earlier ones in place
  std::string scratch;
  for (auto item : blocks) {
    od::value block;
    if (auto e = item.get(block)) return e;
    od::json_type bt;
    if (auto e = block.type().get(bt)) return e;
    if (bt != od::json_type::object) return simdjson::INCORRECT_TYPE;
    std::string_view type, text, thinking, input;
    std::string id, name, call_id, result;
    bool is_error = false;
    auto read = [&](od::value v, std::string_view& out) -> error_code {
      if (auto e = ReadStringView(v, out, scratch)) return e;
      if (!scratch.empty() && out.data() == scratch.data()) {
        owned.push_back(std::move(scratch));
        out = owned.back();
        scratch.clear();
      }
      return simdjson::SUCCESS;
    };
    // Members come in any order: every one that any block type uses is read.
    auto e = ForEachMember(block, [&](std::string_view key, od::value v) -> error_code {
      if (key == "type") return read(v, type);
      if (key == "text") return read(v, text);
      if (key == "thinking") return read(v, thinking);
      if (key == "id") return ReadString(v, id);
      if (key == "name") return ReadString(v, name);
      if (key == "input") return RawJson(v, input);
      if (key == "tool_use_id") return ReadString(v, call_id);
      if (key == "content") return ToolResultText(v, result);
      if (key == "is_error") {
        od::json_type it;
        if (auto e = v.type().get(it)) return e;
        if (it == od::json_type::boolean) return v.get_bool().get(is_error);
      }
      return simdjson::SUCCESS;
    });
    if (e) return e;
    if (type == "text") {
      texts.push_back(text);
    } else if (type == "thinking") {
      thoughts.push_back(thinking);
    } else if (type == "tool_use" || EndsWith(type, "_tool_use")) {  // server_tool_use, mcp_tool_use too
      out.Calls.push_back(ToolUse{std::move(id), std::move(name), ToolInputText(input)});
    } else if (type == "tool_result" || EndsWith(type, "_tool_result")) {
      out.Results.push_back(ToolResult{std::move(call_id), ClipToolText(std::move(result)), is_error});
    }
  }
  if (!texts.empty()) JoinTrimmed(texts, out.Text);
  if (!thoughts.empty()) JoinTrimmed(thoughts, out.Thinking);
  return simdjson::SUCCESS;
}

}  // namespace kelvra::adapter::claudecode
