// The streamable HTTP transport of the Model Context Protocol: JSON-RPC over
// POST, a server-to-client event stream over GET, DELETE to end a session,
// sessions identified by the Mcp-Session-Id header.
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/clock.h"
#include "core/uuid.h"
#include "http/answers.h"
#include "http/auth.h"
#include "mcpserver/rpc.h"
#include "mcpserver/service.h"

namespace kelvra::mcpserver {

using http::Request;
using http::ResponseWriter;

namespace {

// 4u << 20 is 4,194,304 bytes, or 4 MiB.
constexpr size_t kMaxBody = 4u << 20;
// The answer to one POST (a batch included) is bounded like its body.
constexpr size_t kMaxAnswer = 4u << 20;

// Held by the session map and by each request using it, so a session ended mid-request stays alive
// until that request returns. id, version and server are set before the session enters the map and
// are then only read; stream_open and closed change under the transport's mutex.
struct ProtocolSession {
  std::string id;
  std::string version;
  std::shared_ptr<Server> server;
  bool stream_open = false;
  bool closed = false;
  int64_t last_used_ms = 0;  // guarded by the transport's mutex
};

bool AcceptsType(const Request& req, std::string_view type) {
  std::string accept = req.Header("Accept");
  return accept.find(type) != std::string::npos || accept.find("*/*") != std::string::npos;
}

void WriteRpc(ResponseWriter& w, int status, const Json& body, bool as_stream) {
  if (as_stream) {
    w.SetHeader("Content-Type", "text/event-stream");
    w.SetHeader("Cache-Control", "no-cache");
    w.WriteHeader(status);
    // The compact encoding keeps the JSON on one line; a line break inside it would end the
    // event's data field early.
    w.Write("event: message\ndata: " + EncodeCompact(body) + "\n\n");
    return;
  }
  http::WriteJSON(w, status, body);
}

// The id is null because the refusal concerns the HTTP request as a whole, not one JSON-RPC call
// in it.
void Refuse(ResponseWriter& w, int status, int code, const std::string& message) {
  http::WriteJSON(w, status, RpcError(Json(nullptr), code, message));
}

}  // namespace

// mu_ guards the map and the changing session fields. It is not held while HandleRequest runs, so
// a slow tool does not block other sessions.
class Service::Transport {
 public:
  explicit Transport(Service& svc) : svc_(svc) {}

  void Serve(Request& req, ResponseWriter& w) {
    if (req.method == "POST") return Post(req, w);
    if (req.method == "GET") return Get(req, w);
    if (req.method == "DELETE") return Delete(req, w);
    w.SetHeader("Allow", "GET, POST, DELETE");
    Refuse(w, 405, kConnectionClosed, "Method not allowed.");
  }

 private:
  std::shared_ptr<ProtocolSession> Find(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    // Each lookup counts as use, which puts off both idle expiry and eviction.
    it->second->last_used_ms = NowMs();
    return it->second;
  }

  // Ends a session: its open stream, if any, is let go. Called with mu_ held.
  void EndLocked(std::map<std::string, std::shared_ptr<ProtocolSession>>::iterator it) {
    // closed is set before the wake-up because it is what the waiting stream tests. One condition
    // variable serves all sessions, so every waiter is woken and those whose session is still open
    // go back to waiting.
    it->second->closed = true;
    sessions_.erase(it);
    cv_.notify_all();
  }

  // Makes room for one more session (called with mu_ held): sessions unused
  // for longer than the idle limit go, then the least recently used ones
  // while the count is at its cap. A session with an open stream is in use.
  void MakeRoomLocked() {
    const int64_t now = NowMs();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // The successor is taken first, since EndLocked erases the entry and invalidates its
      // iterator.
      auto next = std::next(it);
      if (!it->second->stream_open && now - it->second->last_used_ms >= svc_.limits().idle_ms) EndLocked(it);
      it = next;
    }
    // The test is >= so that the caller's insert still fits: with a cap of 1000 and 1000 sessions
    // left, one goes and the new one brings the count back to 1000. The empty check ends the loop
    // when the cap is 0.
    while (sessions_.size() >= svc_.limits().max_sessions && !sessions_.empty()) {
      auto oldest = sessions_.begin();
      for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (it->second->last_used_ms < oldest->second->last_used_ms) oldest = it;
      EndLocked(oldest);
    }
  }

  // The session named by the request's header, or nullptr after answering.
  std::shared_ptr<ProtocolSession> RequireSession(Request& req, ResponseWriter& w) {
    if (!req.HasHeader("Mcp-Session-Id")) {
      Refuse(w, 400, kConnectionClosed, "Bad Request: Mcp-Session-Id header is required");
      return nullptr;
    }
    auto s = Find(req.Header("Mcp-Session-Id"));
    if (!s) {
      Refuse(w, 404, kSessionNotFound, "Session not found");
      return nullptr;
    }
    // The version header is optional; when present, it must name a version the server speaks.
    if (req.HasHeader("MCP-Protocol-Version") && !SupportedProtocolVersion(req.Header("MCP-Protocol-Version"))) {
      Refuse(w, 400, kConnectionClosed,
             "Bad Request: Unsupported protocol version: " + req.Header("MCP-Protocol-Version"));
      return nullptr;
    }
    return s;
  }

  // Checks run from headers to size, nesting, syntax and message form, so nothing is executed for
  // a body that fails one. After that an initialize request opens a session, and everything else
  // needs an existing one.
  void Post(Request& req, ResponseWriter& w) {
    bool json_ok = AcceptsType(req, "application/json");
    bool stream_ok = AcceptsType(req, "text/event-stream");
    if (!json_ok && !stream_ok) {
      Refuse(w, 406, kConnectionClosed, "Not Acceptable: Client must accept application/json or text/event-stream");
      return;
    }
    std::string ctype = req.Header("Content-Type");
    // Only the prefix is compared, so "application/json; charset=utf-8" passes.
    if (ctype.rfind("application/json", 0) != 0) {
      Refuse(w, 415, kConnectionClosed, "Unsupported Media Type: Content-Type must be application/json");
      return;
    }
    if (req.body.size() > kMaxBody) {
      Refuse(w, 413, kInvalidRequest, "Request body too large");
      return;
    }
    // Nesting is measured on the raw text, before a tree is built from it.
    if (!JsonDepthWithin(req.body)) {
      Refuse(w, 400, kParseError, std::string(kTooDeepText));
      return;
    }
    Json body;
    try {
      body = Json::parse(req.body);
    } catch (const std::exception&) {
      Refuse(w, 400, kParseError, "Parse error: Invalid JSON");
      return;
    }
    bool batch = body.is_array();
    std::vector<Json> messages;
    if (batch) {
      for (auto& m : body) messages.push_back(m);
    } else {
      messages.push_back(body);
    }
    if (messages.empty()) {
      Refuse(w, 400, kInvalidRequest, "Invalid Request: empty batch");
      return;
    }
    // All messages are checked before the first one runs, so one malformed entry refuses the batch
    // without side effects.
    for (const auto& m : messages)
      if (!IsValidMessage(m)) {
        Refuse(w, 400, kInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message");
        return;
      }

    bool has_init = false;
    // IsRequest goes first, so "method" is known to exist when it is read. An initialize without
    // an id is a notification and does not open a session.
    for (const auto& m : messages)
      if (IsRequest(m) && m["method"] == "initialize") has_init = true;
    // Plain JSON is preferred: a client accepting both types gets JSON, and the event form is used
    // only when JSON is not accepted.
    bool as_stream = !json_ok;

    if (has_init) {
      if (messages.size() > 1) {
        Refuse(w, 400, kInvalidRequest, "Invalid Request: Only one initialization request is allowed");
        return;
      }
      if (req.HasHeader("Mcp-Session-Id")) {
        Refuse(w, 400, kInvalidRequest, "Invalid Request: Server already initialized");
        return;
      }
      const Json& init = messages[0];
      std::string requested;
      // A missing or non-text version leaves requested empty, and the negotiation then picks one.
      if (init.contains("params") && init["params"].is_object() && init["params"].contains("protocolVersion") &&
          init["params"]["protocolVersion"].is_string())
        requested = init["params"]["protocolVersion"].get<std::string>();
      auto s = std::make_shared<ProtocolSession>();
      s->id = NewUUID();
      s->version = NegotiateProtocolVersion(requested);
      // The token is read only here; later requests of the session use the attribution this server
      // was built with.
      s->server = svc_.ServerFor(http::SessionTokenOf(req));
      {
        std::lock_guard lk(mu_);
        // Making room and inserting share one lock, so simultaneous initializations cannot push
        // the count past the cap. The use time is set before the insert, as a session left at 0
        // would look idle to the next cleanup.
        MakeRoomLocked();
        s->last_used_ms = NowMs();
        sessions_[s->id] = s;
      }
      w.SetHeader("Mcp-Session-Id", s->id);
      WriteRpc(w, 200, InitializeResult(init, s->version), as_stream);
      return;
    }

    auto s = RequireSession(req, w);
    if (!s) return;
    // batch follows the JSON form, so an array with a single message is refused here too for other
    // versions.
    if (batch && s->version != "2025-03-26" && s->version != "2024-11-05") {
      Refuse(w, 400, kInvalidRequest, "Invalid Request: batches are not supported in protocol version " + s->version);
      return;
    }
    Json answers = Json::array();
    // The token is fetched only if a tool calls this. Capturing req by reference is fine because
    // the calls happen before Post returns.
    const std::function<std::stop_token()> stop = [&req] { return req.StopToken(); };
    size_t answered = 0;
    for (const auto& m : messages) {
      if (!IsRequest(m)) continue;
      // The size is tested before each call, so the last answer may overshoot: after answers of 3
      // MiB and 2 MiB, the third request sees 5 MiB and gets an error instead of being run.
      if (answered > kMaxAnswer) {  // the rest of a batch is not run once the answer is full
        answers.push_back(RpcError(m["id"], kInternalError, "Internal error: batch answer exceeds 4 MiB"));
        continue;
      }
      answers.push_back(HandleRequest(*s->server, m, stop));
      answered += EncodeCompact(answers.back()).size();
    }
    if (answers.empty()) {  // only notifications and responses
      w.WriteHeader(202);
      return;
    }
    // Outside a batch there is exactly one answer, sent bare; a batch of one still gets an array.
    WriteRpc(w, 200, batch ? answers : answers[0], as_stream);
  }

  // The server-to-client stream: kept open until the client leaves or the
  // session ends.
  void Get(Request& req, ResponseWriter& w) {
    if (!AcceptsType(req, "text/event-stream")) {
      Refuse(w, 406, kConnectionClosed, "Not Acceptable: Client must accept text/event-stream");
      return;
    }
    auto s = RequireSession(req, w);
    if (!s) return;
    {
      std::lock_guard lk(mu_);
      // Test and set happen under one lock, so two simultaneous GETs cannot both claim the stream.
      if (s->stream_open) {
        Refuse(w, 409, kConnectionClosed, "Conflict: Only one SSE stream is allowed per session");
        return;
      }
      s->stream_open = true;
    }
    w.SetHeader("Content-Type", "text/event-stream");
    w.SetHeader("Cache-Control", "no-cache");
    w.WriteHeader(200);
    // The flush sends the headers at once, as no body follows; if it fails, the wait is skipped
    // and the stream slot is freed.
    if (w.Flush()) {
      std::stop_token gone = req.StopToken();
      std::unique_lock lk(mu_);
      // The wait releases mu_ and ends when the session is closed or the client leaves. lk goes
      // out of scope before the lock below, which would otherwise deadlock on the same mutex.
      cv_.wait(lk, gone, [&] { return s->closed; });
    }
    std::lock_guard lk(mu_);
    // Freeing the slot lets the client reconnect, and the session can expire as idle again.
    s->stream_open = false;
  }

  void Delete(Request& req, ResponseWriter& w) {
    auto s = RequireSession(req, w);
    if (!s) return;
    {
      std::lock_guard lk(mu_);
      // Looked up again because another request may have ended the session since RequireSession
      // released the lock; the answer is 200 either way.
      if (auto it = sessions_.find(s->id); it != sessions_.end()) EndLocked(it);
    }
    w.WriteHeader(200);
  }

  Service& svc_;
  std::mutex mu_;
  // The _any variant is needed for a wait that takes a stop token.
  std::condition_variable_any cv_;
  std::map<std::string, std::shared_ptr<ProtocolSession>> sessions_;
};

// Defined here, where the transport type is complete.
Service::Service(store::Store* st, bus::Bus* bus, SessionLimits limits)
    : store_(st), bus_(bus), limits_(limits), transport_(NewTransport(*this)) {
  // The transport already exists at this point but has only stored its reference to the service,
  // so it does not depend on the tools being registered.
  RegisterReadTools(tools_);
  RegisterReportTools(tools_);
  RegisterSummaryTools(tools_);
  RegisterSearchTools(tools_);
  RegisterSecretTools(tools_);
}

Service::~Service() = default;

std::unique_ptr<Service::Transport> Service::NewTransport(Service& svc) { return std::make_unique<Transport>(svc); }
void Service::ServeTransport(Request& req, ResponseWriter& w) { transport_->Serve(req, w); }

}  // namespace kelvra::mcpserver
