/*
 * Checks JSON-RPC messages and answers MCP requests. A message is classified by which of method,
 * id, result and error it carries, and HandleRequest picks the reply by method name. A tool call
 * passes through lookup, argument validation, the run and masking before it is wrapped as text
 * content. Protocol faults become RPC errors, while a tool's own failure is a normal result
 * flagged as an error.
 */
#include "mcpserver/rpc.h"

#include <algorithm>
#include <array>

#include "mcpserver/service.h"

namespace kelvra::mcpserver {
namespace {
// The first entry is the answer to an unsupported request, so the preferred version must stay in
// front: "2025-03-26" is echoed, while "2024-10-07" gets "2025-11-25".
constexpr std::array<const char*, 4> kVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
}

bool SupportedProtocolVersion(const std::string& v) {
  return std::any_of(kVersions.begin(), kVersions.end(), [&](const char* s) { return v == s; });
}

std::string NegotiateProtocolVersion(const std::string& requested) {
  return SupportedProtocolVersion(requested) ? requested : kVersions.front();
}

Json RpcError(const Json& id, int code, const std::string& message) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["error"] = Json{{"code", code}, {"message", message}};
  return out;
}

namespace {
Json RpcResult(const Json& id, Json result) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = std::move(result);
  return out;
}

// A null or fractional id such as 1.5 is refused.
bool ValidId(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

Json ListTools(const Service& svc) {
  Json tools = Json::array();
  for (const auto& t : svc.Tools()) {
    Json item = Json::object();
    item["name"] = t.name;
    item["description"] = t.description;
    item["inputSchema"] = t.InputSchema();
    tools.push_back(std::move(item));
  }
  return Json{{"tools", std::move(tools)}};
}

Json CallTool(Server& server, const Json& request, const std::function<std::stop_token()>& stop) {
  const Json& params = request.contains("params") ? request["params"] : Json();
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
    return RpcError(request["id"], kInvalidParams, "parâmetros inválidos: falta o nome da ferramenta");
  std::string name = params["name"].get<std::string>();
  const Tool* tool = server.svc().FindTool(name);
  if (!tool) return RpcError(request["id"], kInvalidParams, "ferramenta desconhecida: " + name);
  // call.args starts empty and is handed to Validate to fill, so run must not be called after a
  // refusal.
  ToolCall call{server.svc(), server.attr(), {}, stop};
  Json args = params.contains("arguments") ? params["arguments"] : Json();
  ToolResult r;
  if (auto refusal = tool->Validate(args, call.args)) {
    r = ErrorResult(*refusal);
  } else {
    // An exception ends only this call; its text becomes an error result and still reaches the
    // masking step below.
    try {
      r = tool->run(call);
    } catch (const std::exception& e) {
      r = ErrorResult(e.what());
    }
  }
  // Transcripts, memory and summaries may quote a stored value: hidden here,
  // the one way out of every tool.
  if (!tool->hands_out_secret) r.text = server.svc().masker().Mask(r.text);
  Json content = Json::array();
  content.push_back(Json{{"type", "text"}, {"text", r.text}});
  Json result = Json::object();
  result["content"] = std::move(content);
  // isError is left out on success rather than sent as false.
  if (r.is_error) result["isError"] = true;
  return RpcResult(request["id"], std::move(result));
}
}  // namespace

bool IsRequest(const Json& m) { return m.is_object() && m.contains("method") && m.contains("id"); }
bool IsNotification(const Json& m) { return m.is_object() && m.contains("method") && !m.contains("id"); }
bool IsResponse(const Json& m) {
  return m.is_object() && !m.contains("method") && m.contains("id") && (m.contains("result") || m.contains("error"));
}

// Without a method only a response is valid. With one, an id must be well-typed and params, if
// present, an object or array; an absent id makes it a notification.
bool IsValidMessage(const Json& m) {
  if (!m.is_object() || !m.contains("jsonrpc") || m["jsonrpc"] != "2.0") return false;
  if (m.contains("method")) {
    if (!m["method"].is_string()) return false;
    if (m.contains("id") && !ValidId(m["id"])) return false;
    if (m.contains("params") && !m["params"].is_object() && !m["params"].is_array()) return false;
    return true;
  }
  return IsResponse(m);
}

Json InitializeResult(const Json& request, const std::string& version) {
  Json result = Json::object();
  result["protocolVersion"] = version;
  result["capabilities"] = Json{{"tools", Json{{"listChanged", false}}}};
  result["serverInfo"] = Json{{"name", kServerName}, {"version", kServerVersion}};
  return RpcResult(request["id"], std::move(result));
}

// Relies on method being a string and id being present, so IsValidMessage and IsRequest have to
// hold first.
Json HandleRequest(Server& server, const Json& request, const std::function<std::stop_token()>& stop) {
  const std::string method = request["method"].get<std::string>();
  if (method == "ping") return RpcResult(request["id"], Json::object());
  if (method == "tools/list") return RpcResult(request["id"], ListTools(server.svc()));
  if (method == "tools/call") return CallTool(server, request, stop);
  // Initialization is not done here, so a request for it at this point counts as a repeat.
  if (method == "initialize")
    return RpcError(request["id"], kInvalidRequest, "Invalid Request: Server already initialized");
  return RpcError(request["id"], kMethodNotFound, "Method not found: " + method);
}

}  // namespace kelvra::mcpserver
