/*
 * Flattens a message's content array into one string in a single forward pass. ForEachContentBlock
 * fills a fresh block from each object and hands it over once the object is read; ContentText
 * gathers the pieces and joins them last, so an error leaves the caller's string as it was.
 */
#include "adapter/content_blocks.h"

#include <vector>

#include "adapter/adapter.h"
#include "adapter/fields.h"
#include "core/text.h"

namespace kelvra::adapter {

using simdjson::error_code;

error_code ReadBlockString(od::value v, std::string& out) {
  auto e = ReadString(v, out);
  if (e == simdjson::INCORRECT_TYPE) {
    // Drops what an earlier duplicate key left: "a" followed by 5 reads as "", not "a".
    out.clear();
    return simdjson::SUCCESS;
  }
  return e;
}

error_code ForEachContentBlock(od::value content, const BlockMember& other, const BlockDone& done) {
  return ForEachObjectItem(content, [&](od::value item) -> error_code {
    od::object obj;
    if (auto e = item.get_object().get(obj)) return e;
    ContentBlock block;
    auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
      if (k == "type") return ReadBlockString(v, block.type);
      if (k == "text") return ReadBlockString(v, block.text);
      return other ? other(k, v, block) : simdjson::SUCCESS;
    });
    if (e) return e;
    return done(block, obj);
  });
}

error_code ContentText(od::value content, bool (*is_text)(std::string_view type), std::string& out, bool others) {
  std::vector<std::string> parts;
  auto e = ForEachContentBlock(content, nullptr, [&](ContentBlock& b, od::object& obj) -> error_code {
    if (is_text(b.type)) {
      // A text block never reaches the JSON branch, even when empty: "a", "", "b" give "a\nb".
      if (!b.text.empty()) parts.push_back(std::move(b.text));
      return simdjson::SUCCESS;
    }
    if (!others) return simdjson::SUCCESS;
    std::string_view raw;
    if (auto e = obj.raw_json().get(raw)) return e;
    parts.push_back(ToolInputText(raw));
    return simdjson::SUCCESS;
  });
  if (e) return e;
  out = Join(parts, "\n");
  return simdjson::SUCCESS;
}

}  // namespace kelvra::adapter
