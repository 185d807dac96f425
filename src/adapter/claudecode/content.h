// The text and kind of a Claude Code message's `content`.
#pragma once

#include <string>

#include "adapter/jsonl.h"

namespace kelvra::adapter::claudecode {

struct Extracted {
  std::string Text;
  std::string Kind = "text";
};

// A string is the text; an array of blocks gives the text and thinking of its
// blocks and "[tool_use]" / "[tool_result]" markers (the last tool block
// decides the kind), joined by line feeds and trimmed; anything else is its
// raw JSON. Absent or null content gives "".
simdjson::error_code ExtractContent(od::value content, Extracted& out);

}  // namespace kelvra::adapter::claudecode
