// A pi `message` object: its role, content blocks in order, the tool call a
// result answers, the model's usage and how the model call ended.
#pragma once

#include <string>
#include <vector>

#include "adapter/jsonl.h"

namespace kelvra::adapter::pidev {

struct Block {
  enum class Type { kText, kThinking, kToolCall, kOther };
  Type type = Type::kOther;
  std::string text;                 // kText, kThinking; kOther: the block as compact JSON, without its data
  std::string id, name, arguments;  // kToolCall; arguments as compact JSON
};

struct Message {
  std::string role;
  std::vector<Block> blocks;  // a string content is one text block
  // role "toolResult": the call it answers and whether the tool failed
  std::string tool_call_id, tool_name;
  bool is_error = false;
  // role "assistant"
  std::string model, stop_reason, error_message;
  bool has_usage = false;
  int64_t input = 0, output = 0, cache_read = 0, cache_write = 0;

  // The non-empty text blocks joined by line feeds (untrimmed).
  std::string Text() const;
  // The model call failed ("error") or was stopped ("aborted").
  bool Failed() const { return stop_reason == "error" || stop_reason == "aborted"; }
};

simdjson::error_code ReadMessage(od::value v, Message& m);

}  // namespace kelvra::adapter::pidev
