// A pi `message` object: role, text and token usage.
#pragma once

#include <string>

#include "adapter/jsonl.h"

namespace kelvra::adapter::pidev {

struct Message {
  std::string role, text;
  bool has_usage = false;
  int64_t input = 0, output = 0;
};

// Content is a string, or blocks whose `text` blocks are joined by line
// feeds (untrimmed); anything else gives "".
simdjson::error_code ReadMessage(od::value v, Message& m);

}  // namespace kelvra::adapter::pidev
