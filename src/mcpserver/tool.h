// A tool of the MCP endpoint: one declaration (name, description, string
// arguments) plus one function. The input schema is derived from the
// declaration and every call is checked against it before the tool runs.
#pragma once

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.h"

namespace kelvra::mcpserver {

class Attribution;
class Service;

struct ToolArg {
  std::string name;
  std::string description;
  bool required = false;
  // "string", or "integer" (handed to the tool as its decimal text).
  std::string type = "string";
};

struct ToolResult {
  std::string text;
  bool is_error = false;
};

inline ToolResult TextResult(std::string text) { return {std::move(text), false}; }
inline ToolResult ErrorResult(std::string text) { return {std::move(text), true}; }
// The value as JSON indented two spaces, as one text item.
ToolResult JsonResult(const Json& value);

// What a tool sees of its call.
struct ToolCall {
  Service& svc;
  Attribution& attr;
  std::map<std::string, std::string> args;  // only declared, string members
  // Fires when the client goes away; watched only once a tool asks for it.
  std::function<std::stop_token()> stop;
  std::string Arg(const std::string& name) const {
    auto it = args.find(name);
    return it == args.end() ? "" : it->second;
  }
};

struct Tool {
  std::string name;
  std::string description;
  std::vector<ToolArg> args;
  std::function<ToolResult(ToolCall&)> run;
  // The answer is a stored secret handed out on purpose: the only answer not
  // passed through the vault's masker.
  bool hands_out_secret = false;

  // {"type":"object","properties":{...},"required":[...],"additionalProperties":{"not":{}}}
  Json InputSchema() const;
  // Checks raw call arguments; fills `out` or returns the refusal text.
  std::optional<std::string> Validate(const Json& arguments, std::map<std::string, std::string>& out) const;
};

// The shared optional project argument and its choice rule.
ToolArg ProjectArg();
inline constexpr const char* kProjectRequired = "project_id obrigatório (sessão sem projeto vinculado)";

}  // namespace kelvra::mcpserver
