// JSON for the HTTP API: answer encoding compatible with the wire format the
// front end and the agents read, and the body decoder used by every handler.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra {

using Json = nlohmann::ordered_json;  // records: members in declaration order

// Compact JSON with <, >, & (and U+2028, U+2029) escaped as \u003c ..., invalid
// UTF-8 replaced by U+FFFD, and a trailing newline.
std::string EncodeAnswer(const Json& value);
std::string EncodeAnswer(const nlohmann::json& value);
// The same escaping without the newline, for JSON stored or embedded in text.
std::string EncodeCompact(const Json& value);
// Indented two spaces per level, same escaping, no trailing newline.
std::string EncodeIndented(const Json& value);

// Reads one JSON value from a request body; text after it is ignored. An empty
// body fails with "EOF".
Result<Json> DecodeBody(std::string_view body);

// JSON nested deeper than this is refused before any value is built: deep
// nesting would exhaust the stack of the parser and of every copy.
inline constexpr int kMaxJsonDepth = 256;
inline constexpr std::string_view kTooDeepText = "JSON aninhado demais";
// Whether the arrays and objects of `text` nest at most `max_depth` deep
// (brackets inside strings do not count). Malformed text is left to the parser.
bool JsonDepthWithin(std::string_view text, int max_depth = kMaxJsonDepth);

// Reads an object's member into `out`. A missing or null member keeps `out`
// unchanged; a member of another type is an error naming the member.
Status ReadMember(const Json& obj, std::string_view key, std::string& out);
Status ReadMember(const Json& obj, std::string_view key, int64_t& out);
Status ReadMember(const Json& obj, std::string_view key, int& out);
Status ReadMember(const Json& obj, std::string_view key, bool& out);
Status ReadMember(const Json& obj, std::string_view key, std::vector<std::string>& out);
Status ReadMember(const Json& obj, std::string_view key, std::optional<std::string>& out);

// The body must be a JSON object ("json: cannot unmarshal array into object").
Status RequireObject(const Json& value);

// A body read as a map of strings to strings (non-string members are an error).
Result<std::map<std::string, std::string>> DecodeStringMap(std::string_view body);

}  // namespace kelvra
