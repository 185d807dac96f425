// JSON-RPC 2.0 messages of the Model Context Protocol: the methods this
// server answers and the error objects it sends.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/json.h"

namespace kelvra::mcpserver {

class Server;

// Protocol versions we speak, newest first.
bool SupportedProtocolVersion(const std::string& v);
std::string NegotiateProtocolVersion(const std::string& requested);
inline constexpr const char* kDefaultProtocolVersion = "2025-03-26";  // when a client names none

enum RpcCode {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kConnectionClosed = -32000,
  kSessionNotFound = -32001
};

Json RpcError(const Json& id, int code, const std::string& message);

bool IsRequest(const Json& msg);       // has "method" and "id"
bool IsNotification(const Json& msg);  // has "method", no "id"
bool IsResponse(const Json& msg);      // has "result" or "error" and "id"
// A well-formed JSON-RPC 2.0 message of any kind.
bool IsValidMessage(const Json& msg);

// Answers one request (never a notification) for an initialised session.
// `stop` gives the request's cancellation (watched only when asked for).
Json HandleRequest(Server& server, const Json& request, const std::function<std::stop_token()>& stop);
// The answer to "initialize" with the version chosen.
Json InitializeResult(const Json& request, const std::string& version);

}  // namespace kelvra::mcpserver
