// JSON-RPC messages posted to the MCP endpoint, as a launched agent would
// send them after initialising its session.
#include "core/json.h"
#include "entries.h"
#include "mcpserver/service.h"
#include "scratch.h"
#include "store/projects.h"
#include "store/skills.h"
#include "support/recorder.h"

namespace kelvra::fuzz {
namespace {

// A service over the scratch database with one project and one skill, whose
// ids replace "@project" and "@skill" in the input (the fuzzer cannot guess them).
struct Endpoint {
  mcpserver::Service svc{&ScratchStore(), nullptr};
  http::Handler handler = svc.HTTPHandler();
  std::string project_id, skill_id;
  Endpoint() {
    auto p = store::CreateProject(ScratchStore(), "Fuzz", "projeto de teste");
    if (p) project_id = p->ID;
    auto k = store::CreateSkill(ScratchStore(), project_id, "Fuzz skill", "# passos\n1. ler\n");
    if (k) skill_id = k->ID;
  }
};

Endpoint& TheEndpoint() {
  static Endpoint e;
  return e;
}

void ReplaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

Recorder Send(std::string method, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  auto req = MakeRequest(std::move(method), "/mcp");
  req.body = std::move(body);
  req.headers = std::move(headers);
  Recorder w;
  TheEndpoint().handler(req, w);
  return w;
}

// One JSON-RPC answer: version 2.0, an id member, exactly one of result and error.
bool IsAnswer(const Json& a) {
  return a.is_object() && a.value("jsonrpc", "") == "2.0" && a.contains("id") &&
         (a.contains("result") != a.contains("error"));
}

std::string CheckAnswer(const Recorder& w, bool stream_only) {
  static const int kStatuses[] = {200, 202, 400, 404, 406, 413, 415};
  if (std::find(std::begin(kStatuses), std::end(kStatuses), w.status) == std::end(kStatuses))
    return "status inesperado " + std::to_string(w.status);
  if (w.status == 202) return w.body.empty() ? "" : "202 com corpo";
  std::string_view body = w.body;
  const bool stream = w.headers.count("Content-Type") && w.headers.at("Content-Type") == "text/event-stream";
  if (stream_only && w.status == 200 && !stream) return "resposta em JSON a quem só aceita event-stream";
  if (stream) {
    constexpr std::string_view kPrefix = "event: message\ndata: ";
    if (!body.starts_with(kPrefix) || !body.ends_with("\n\n")) return "evento SSE malformado";
    body = body.substr(kPrefix.size(), body.size() - kPrefix.size() - 2);
  }
  auto v = DecodeBody(body);
  if (!v) return "resposta não é JSON: " + v.error().Text();
  if (v->is_array()) {
    if (v->empty()) return "lote de respostas vazio";
    for (const auto& a : *v)
      if (!IsAnswer(a)) return "resposta JSON-RPC malformada no lote";
  } else if (!IsAnswer(*v)) {
    return "resposta JSON-RPC malformada";
  }
  return "";
}

}  // namespace

// Byte 0: bit 0 sends the session header, bit 1 accepts only the event
// stream, bit 2 initialises with a version that allows batches. The rest is
// the body of the POST.
std::string McpRpc(std::string_view input) {
  if (input.empty()) return "";
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const std::string accept = flags & 2 ? "text/event-stream" : "application/json, text/event-stream";
  const std::string version = flags & 4 ? "2024-11-05" : "2025-06-18";
  std::vector<std::pair<std::string, std::string>> headers = {{"accept", accept}, {"content-type", "application/json"}};
  auto init = Send("POST",
                   R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + version +
                       R"(","capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})",
                   headers);
  if (init.status != 200 || !init.headers.count("Mcp-Session-Id")) return "initialize falhou";
  const std::string session = init.headers["Mcp-Session-Id"];

  std::string body(input.substr(1));
  ReplaceAll(body, "@project", TheEndpoint().project_id);
  ReplaceAll(body, "@skill", TheEndpoint().skill_id);
  auto post_headers = headers;
  if (flags & 1) post_headers.emplace_back("mcp-session-id", session);
  std::string why = CheckAnswer(Send("POST", std::move(body), post_headers), flags & 2);

  auto end = Send("DELETE", "", {{"mcp-session-id", session}});
  if (why.empty() && end.status != 200) why = "DELETE da sessão falhou com " + std::to_string(end.status);
  return why;
}

}  // namespace kelvra::fuzz
