#include "adapter/pidev/message.h"

#include <vector>

#include "adapter/fields.h"
#include "core/text.h"

namespace kelvra::adapter::pidev {

using simdjson::error_code;

namespace {
error_code ReadContent(od::value v, std::string& out) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t == od::json_type::string) return ReadString(v, out);
  if (t != od::json_type::array) return simdjson::SUCCESS;
  od::array blocks;
  if (auto e = v.get_array().get(blocks)) return e;
  std::vector<std::string> texts;
  for (auto item : blocks) {
    od::value b;
    if (auto e = item.get(b)) return e;
    od::json_type bt;
    if (auto e = b.type().get(bt)) return e;
    if (bt != od::json_type::object) continue;
    std::string type, text;
    auto e = ForEachMember(b, [&](std::string_view k, od::value bv) -> error_code {
      if (k == "type") return ReadString(bv, type);
      if (k == "text") return ReadString(bv, text);
      return simdjson::SUCCESS;
    });
    if (e) return e;
    if (type == "text" && !text.empty()) texts.push_back(std::move(text));
  }
  out = Join(texts, "\n");
  return simdjson::SUCCESS;
}
}  // namespace

error_code ReadMessage(od::value v, Message& m) {
  return ForEachMember(v, [&](std::string_view k, od::value mv) -> error_code {
    if (k == "role") return ReadString(mv, m.role);
    if (k == "content") return ReadContent(mv, m.text);
    if (k != "usage") return simdjson::SUCCESS;
    od::json_type t;
    if (auto e = mv.type().get(t)) return e;
    if (t == od::json_type::null) return simdjson::SUCCESS;
    m.has_usage = true;
    return ForEachMember(mv, [&](std::string_view uk, od::value uv) -> error_code {
      if (uk == "input") return ReadInt(uv, m.input);
      if (uk == "output") return ReadInt(uv, m.output);
      return simdjson::SUCCESS;
    });
  });
}

}  // namespace kelvra::adapter::pidev
