// The terminal WebSocket of a running session: output as binary messages
// (first the replay of the recent output), keystrokes and resizes as JSON.
#include <atomic>
#include <memory>

#include "core/json.h"
#include "httpapi/answers.h"
#include "httpapi/handlers.h"
#include "httpapi/ws.h"
#include "wrapper/manager.h"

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

}  // namespace

void handleTerminal(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (!d.Wrapper || !d.Wrapper->Running(id)) return writeErr(w, 404, "sessão não está rodando");
  std::shared_ptr<WebSocket> ws = Upgrade(req, w);
  if (!ws) return;
  ws->SetReadLimit(kMaxTerminalMessage);
  ws->SetWriteTimeoutMs(kWriteDeadlineMs);
  auto unsubscribe = d.Wrapper->Subscribe(id, [ws](const wrapper::Chunk& c) {
    // A failed or late write closes the connection, which ends the read loop below.
    if (!ws->WriteBinary(*c)) ws->Close();
  });
  for (;;) {
    auto msg = ws->Read();
    if (!msg) break;
    auto m = ParseTerminalMessage(msg->data);
    if (!m) continue;
    if (m->type == "stdin") (void)d.Wrapper->Write(id, m->data);
    else if (m->type == "resize") (void)d.Wrapper->Resize(id, m->cols, m->rows);
  }
  unsubscribe();
  ws->Close();
}

}  // namespace kelvra::httpapi
