// What a Claude Code message's `content` holds: its text, its reasoning, the
// tools it calls and the tool results it carries.
#pragma once

#include <string>
#include <vector>

#include "adapter/jsonl.h"

namespace kelvra::adapter::claudecode {

// A `tool_use` block.
struct ToolUse {
  std::string ID;
  std::string Name;
  std::string Input;  // compact JSON, clipped (ToolInputText)
};

// A `tool_result` block.
struct ToolResult {
  std::string CallID;  // the `tool_use_id` it answers
  std::string Text;    // text parts joined by line feeds; other parts as compact JSON; clipped
  bool IsError = false;
};

struct Extracted {
  std::string Text;      // the text blocks joined by line feeds and trimmed
  std::string Thinking;  // the same of the `thinking` blocks
  std::vector<ToolUse> Calls;
  std::vector<ToolResult> Results;
};

// A string is the text as it is; an array of blocks gives its text,
// thinking, tool calls (`tool_use`, `server_tool_use`, ...) and tool results
// (`tool_result`, `web_search_tool_result`, ...); any other value is its raw
// JSON as text. Absent or null content gives nothing.
simdjson::error_code ExtractContent(od::value content, Extracted& out);

}  // namespace kelvra::adapter::claudecode
