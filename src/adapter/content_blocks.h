// The content blocks of a message as codex and pi store them: an array of
// objects {"type": ..., "text": ..., ...}, turned into text. Included only by
// the readers that walk such content (it brings simdjson).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "adapter/jsonl.h"

namespace kelvra::adapter {

// A block's type and text.
struct ContentBlock {
  std::string type;
  std::string text;
};

// Reads a block's `type` or `text`. A member of another type (a number, an
// object) reads as absent, so one odd block never costs its message; an
// error of the line itself (a value cut short or broken) fails the read and
// the line is skipped, as everywhere else.
simdjson::error_code ReadBlockString(od::value v, std::string& out);

// Hands a block's members other than `type` and `text` to a reader.
using BlockMember = std::function<simdjson::error_code(std::string_view key, od::value v, ContentBlock& block)>;
// Takes a block once all its members were read; its object has been walked
// to the closing brace, so its raw_json() is whole.
using BlockDone = std::function<simdjson::error_code(ContentBlock& block, od::object& obj)>;

// Walks the objects of a content array in order (other items are skipped; a
// value that is not an array holds no blocks). `other` may be empty.
simdjson::error_code ForEachContentBlock(od::value content, const BlockMember& other, const BlockDone& done);

// The texts of the blocks whose type `is_text` accepts, the empty ones left
// out, joined by line feeds. With `others`, every other block's compact
// JSON (ToolInputText) takes its place among them.
simdjson::error_code ContentText(od::value content, bool (*is_text)(std::string_view type), std::string& out,
                                 bool others = false);

}  // namespace kelvra::adapter
