/*
 * Derives both the published input schema and the argument check from a tool's one list of
 * declarations, so the two agree on names, types and required arguments. Validate hands accepted
 * values on as text, whatever their JSON type, and JsonResult turns a failed encoding into an
 * error result instead of an exception.
 */
#include "mcpserver/tool.h"

namespace kelvra::mcpserver {

ToolResult JsonResult(const Json& value) {
  try {
    return TextResult(EncodeIndented(value));
  } catch (const std::exception& e) {
    return ErrorResult(e.what());
  }
}

ToolArg ProjectArg() {
  return {"project_id", "project ID; optional if the session is already bound to a project", false};
}

Json Tool::InputSchema() const {
  Json props = Json::object();
  Json required = Json::array();
  for (const auto& a : args) {
    props[a.name] = Json{{"type", a.type}, {"description", a.description}};
    if (a.required) required.push_back(a.name);
  }
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(props);
  if (!required.empty()) schema["required"] = std::move(required);
  // {"not": {}} matches no value, so undeclared properties are ruled out, as Validate does.
  schema["additionalProperties"] = Json{{"not", Json::object()}};
  return schema;
}

// Expects out to be empty at the start; after a refusal it may hold the arguments accepted so far.
std::optional<std::string> Tool::Validate(const Json& arguments, std::map<std::string, std::string>& out) const {
  if (arguments.is_null()) {
    // No arguments at all: only tools without required ones accept that.
  } else if (!arguments.is_object()) {
    return "argumentos inválidos: esperado um objeto";
  } else {
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
      const ToolArg* decl = nullptr;
      for (const auto& a : args)
        if (a.name == it.key()) decl = &a;
      if (!decl) return "argumentos inválidos: propriedade não declarada \"" + it.key() + "\"";
      if (decl->type == "integer") {
        if (!it->is_number_integer()) return "argumentos inválidos: \"" + it.key() + "\" deve ser um número inteiro";
        // The number 10 becomes "10"; 10.0 and the text "10" are refused above.
        out[it.key()] = std::to_string(it->get<int64_t>());
        continue;
      }
      if (!it->is_string()) return "argumentos inválidos: \"" + it.key() + "\" deve ser texto";
      out[it.key()] = it->get<std::string>();
    }
  }
  // Also reached for null arguments. Presence is what counts, so an empty string satisfies a
  // required argument.
  for (const auto& a : args)
    if (a.required && !out.count(a.name))
      return "argumentos inválidos: falta a propriedade obrigatória \"" + a.name + "\"";
  return std::nullopt;
}

}  // namespace kelvra::mcpserver
