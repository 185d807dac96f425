/*
 * Reads one message object into a Message as simdjson walks it: ReadMessage picks the reader by
 * member name, ReadContent builds the blocks and ReadUsage the token counts. A member with an
 * unknown name is ignored, but a role that is neither a string nor null is an error. Members can
 * come in any order, so SetKind settles a block's kind only once the whole block was read.
 */
#include "adapter/pidev/message.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "adapter/adapter.h"
#include "adapter/content_blocks.h"
#include "adapter/fields.h"

namespace kelvra::adapter::pidev {

using simdjson::error_code;

namespace {

// A member of an unexpected type reads as absent: one odd member never costs
// the whole message.
error_code Lenient(error_code e) { return e == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : e; }

// A block's kind from its type, once all its members were read.
void SetKind(Block& b, const std::string& type, const std::string& mime) {
  if (type == "text") {
    b.type = Block::Type::kText;
  } else if (type == "thinking") {
    b.type = Block::Type::kThinking;
  } else if (type == "toolCall") {
    b.type = Block::Type::kToolCall;
    if (b.arguments.empty()) b.arguments = "{}";
  } else {
    // An image's data is left out: what it was is enough for a transcript.
    nlohmann::ordered_json o = {{"type", type}};
    // An image of type image/png ends up with the text {"type":"image","mimeType":"image/png"};
    // ordered_json keeps the type first.
    if (!mime.empty()) o["mimeType"] = mime;
    b = Block{};
    // Without the replace handler, dump throws on invalid UTF-8.
    b.text = o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

error_code ReadContent(od::value v, std::vector<Block>& out) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t == od::json_type::string) {
    Block b;
    b.type = Block::Type::kText;
    if (auto e = ReadString(v, b.text)) return e;
    out.push_back(std::move(b));
    return simdjson::SUCCESS;
  }
  Block b;  // the block being read
  std::string mime;
  // `b` and `mime` gather members across calls of the first callback; the second takes them at the
  // end of the block.
  return ForEachContentBlock(
      v,
      [&](std::string_view k, od::value bv, ContentBlock& block) -> error_code {
        // A thinking block keeps its text here; read like `text`.
        if (k == "thinking") return ReadBlockString(bv, block.text);
        if (k == "id") return ReadString(bv, b.id);
        if (k == "name") return ReadString(bv, b.name);
        if (k == "mimeType") return ReadString(bv, mime);
        if (k != "arguments") return simdjson::SUCCESS;
        std::string_view raw;
        if (auto e = RawJson(bv, raw)) return e;
        b.arguments = ToolInputText(raw);
        return simdjson::SUCCESS;
      },
      [&](ContentBlock& block, od::object&) -> error_code {
        b.text = std::move(block.text);
        // Runs after the text is set, because for other types SetKind resets the block and writes
        // a text of its own.
        SetKind(b, block.type, mime);
        // Leaves a fresh block behind, so the next one does not inherit an id, name or arguments.
        out.push_back(std::exchange(b, Block{}));
        mime.clear();
        return simdjson::SUCCESS;
      });
}

error_code ReadUsage(od::value v, Message& m) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::object) return simdjson::SUCCESS;
  // True for any object, even an empty one: it tells that usage was given, not that a count is
  // above zero.
  m.has_usage = true;
  return ForEachMember(v, [&](std::string_view k, od::value uv) -> error_code {
    if (k == "input") return Lenient(ReadInt(uv, m.input));
    if (k == "output") return Lenient(ReadInt(uv, m.output));
    if (k == "cacheRead") return Lenient(ReadInt(uv, m.cache_read));
    if (k == "cacheWrite") return Lenient(ReadInt(uv, m.cache_write));
    return simdjson::SUCCESS;
  });
}

error_code ReadBool(od::value v, bool& out) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::boolean) return simdjson::SUCCESS;
  return v.get_bool().get(out);
}

}  // namespace

// Empty texts add no blank line: the texts "a", "" and "b" give two lines, a and b.
std::string Message::Text() const {
  std::string out;
  bool any = false;
  for (const auto& b : blocks) {
    if (b.type != Block::Type::kText || b.text.empty()) continue;
    if (any) out += '\n';
    out += b.text;
    any = true;
  }
  return out;
}

// Writes straight into `m` and appends to its blocks, so pass a fresh Message; after an error it
// can be partly filled.
error_code ReadMessage(od::value v, Message& m) {
  return ForEachMember(v, [&](std::string_view k, od::value mv) -> error_code {
    if (k == "role") return ReadString(mv, m.role);
    if (k == "content") return ReadContent(mv, m.blocks);
    if (k == "toolCallId") return Lenient(ReadString(mv, m.tool_call_id));
    if (k == "toolName") return Lenient(ReadString(mv, m.tool_name));
    if (k == "isError") return ReadBool(mv, m.is_error);
    if (k == "model") return Lenient(ReadString(mv, m.model));
    if (k == "stopReason") return Lenient(ReadString(mv, m.stop_reason));
    if (k == "errorMessage") return Lenient(ReadString(mv, m.error_message));
    if (k == "usage") return ReadUsage(mv, m);
    return simdjson::SUCCESS;
  });
}

}  // namespace kelvra::adapter::pidev
