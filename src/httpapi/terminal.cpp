// The terminal WebSocket of a running session: output as binary messages
// (first the replay of the recent output), keystrokes and resizes as JSON.
#include <atomic>
#include <memory>

#include "core/json.h"
#include "http/ws.h"
#include "httpapi/routes.h"
#include "sessions/manager.h"

namespace kelvra::httpapi {
namespace {

constexpr size_t kMaxTerminalMessage = 65536;
constexpr int kWriteDeadlineMs = 10000;

struct TerminalMessage {
  std::string type, data;
  uint16_t cols = 0, rows = 0;
};

// nullopt for anything that is not a well-formed terminal message.
std::optional<TerminalMessage> ParseTerminalMessage(const std::string& text) {
  auto v = DecodeBody(text);
  if (!v || !v->is_object()) return std::nullopt;
  TerminalMessage m;
  int64_t cols = 0, rows = 0;
  if (!ReadMember(*v, "type", m.type) || !ReadMember(*v, "data", m.data) || !ReadMember(*v, "cols", cols) ||
      !ReadMember(*v, "rows", rows))
    return std::nullopt;
  if (cols < 0 || cols > 65535 || rows < 0 || rows > 65535) return std::nullopt;
  m.cols = static_cast<uint16_t>(cols);
  m.rows = static_cast<uint16_t>(rows);
  return m;
}

void HandleTerminal(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (!d.terminals || !d.terminals->Running(id)) return WriteErr(w, 404, "sessão não está rodando");
  std::shared_ptr<http::WebSocket> ws = Upgrade(req, w);
  if (!ws) return;
  ws->SetReadLimit(kMaxTerminalMessage);
  ws->SetWriteTimeoutMs(kWriteDeadlineMs);
  auto unsubscribe = d.terminals->Subscribe(id, [ws](const sessions::Chunk& c) {
    // A failed or late write closes the connection, which ends the read loop below.
    if (!ws->WriteBinary(*c)) ws->Close();
  });
  for (;;) {
    auto msg = ws->Read();
    if (!msg) break;
    auto m = ParseTerminalMessage(msg->data);
    if (!m) continue;
    if (m->type == "stdin")
      (void)d.terminals->Write(id, m->data);
    else if (m->type == "resize")
      (void)d.terminals->Resize(id, m->cols, m->rows);
  }
  unsubscribe();
  ws->Close();
}

}  // namespace

void RegisterTerminalRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/sessions/{id}/term", Bind(d, HandleTerminal));
}

}  // namespace kelvra::httpapi
