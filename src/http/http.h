// Our own request, response and WebSocket types. Handlers include only this
// header; the wire transport stays inside transport.cpp.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace kelvra::http {

class WebSocket;

// What the transport lends a request: the client's cancellation and, for an
// upgrade, the raw connection.
class ConnectionHooks {
 public:
  virtual ~ConnectionHooks() = default;
  // Fires when the client disconnects while the handler runs.
  virtual std::stop_token ClientGone() = 0;
  // Hands the connection over to a WebSocket (after the handshake answer).
  virtual std::unique_ptr<WebSocket> TakeOverAsWebSocket(std::string_view handshake_answer) = 0;
};

struct Request {
  std::string method;
  std::string target;                                        // as sent: path and query
  std::string path;                                          // decoded path
  std::string raw_query;                                     // after '?', undecoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string remote_addr;
  std::map<std::string, std::string, std::less<>> path_values;  // {name} segments
  ConnectionHooks* hooks = nullptr;

  // First header of that name (case-insensitive), "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // First value of a query parameter, decoded; "" when absent.
  std::string Query(std::string_view key) const;
  std::string PathValue(std::string_view name) const;
  // Value of a cookie of the Cookie header, "" when absent.
  std::string Cookie(std::string_view name) const;
  // Cancellation of this request: fires when the client goes away.
  std::stop_token StopToken() const;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  // Sends the status with the headers set so far (at most once; later calls
  // are ignored). Write without it implies 200.
  virtual void WriteHeader(int status) = 0;
  virtual void Write(std::string_view data) = 0;
  // Sends what was written so far and streams the rest (chunked) from now on.
  virtual Status Flush() = 0;
  virtual int StatusCode() const = 0;
  // True after a WebSocket upgrade took the connection over.
  virtual bool Hijacked() const { return false; }
  virtual void MarkHijacked() {}
};

// %XX escapes decoded (and '+' as space in query texts).
std::string PercentDecode(std::string_view s, bool plus_is_space);

using Handler = std::function<void(Request&, ResponseWriter&)>;

struct WsMessage {
  bool binary = false;
  std::string data;
};

// A server-side WebSocket connection. Reads come from one thread; writes may
// come from any thread and are serialised.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Next complete data message; fails when the peer closes or breaks the protocol.
  virtual Result<WsMessage> Read() = 0;
  virtual Status WriteText(std::string_view data) = 0;
  virtual Status WriteBinary(std::string_view data) = 0;
  // Largest incoming message; a larger one closes the connection (1009).
  virtual void SetReadLimit(size_t bytes) = 0;
  // A write that has not finished after this long closes the connection.
  virtual void SetWriteTimeoutMs(int ms) = 0;
  virtual void Close() = 0;
};

}  // namespace kelvra::http
