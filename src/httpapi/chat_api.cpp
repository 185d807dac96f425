// The history chat from the browser: threads, their messages, sending a
// message (answered when the model is done) and stopping a running answer.
#include "chat/service.h"
#include "httpapi/outgoing_masker.h"
#include "httpapi/routes.h"
#include "store/chat.h"
#include "store/record_json.h"

namespace kelvra::httpapi {
namespace {

constexpr std::string_view kUnavailable = "chat indisponível";

// A thread as the page reads it: the record, its scope decoded, and when its
// running answer began (null when none runs).
Json ThreadJson(const Deps& d, const store::ChatThread& t) {
  Json j = store::ToJson(t);
  // The record keeps its scope as text; the parsed form is added under a key of its own so the
  // page need not decode it.
  j["scope_object"] = chat::ToJson(chat::ParseScope(t.Scope));
  if (auto since = d.chat->RunningSince(t.ID)) {
    j["running_since"] = *since;
  } else {
    j["running_since"] = nullptr;
  }
  return j;
}

// The scope member: an object, or a string holding one's JSON text.
Result<chat::Scope> ScopeMember(const Json& body) {
  // A missing scope and an explicit null both give the default Scope.
  auto it = body.find("scope");
  if (it == body.end() || it->is_null()) return chat::Scope{};
  if (it->is_string()) {
    // The string is decoded a second time, and its value then takes the same path as a scope sent
    // directly. Text that is not JSON is reported as Invalid.
    auto inner = DecodeBody(it->get<std::string>());
    if (!inner) return Fail("scope: JSON inválido", ErrorKind::Invalid);
    return chat::ScopeFromJson(*inner);
  }
  return chat::ScopeFromJson(*it);
}

// Creates a thread from an optional body. An empty or blank body counts as {}, which leaves
// provider, model and title empty and the scope at its default; a body that is present must be an
// object, so [] or null gets 400.
void HandleCreate(const Deps& d, Request& req, ResponseWriter& w) {
  Json body = Json::object();
  // Blank bodies skip decoding altogether and keep the empty object set above.
  if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto v = http::Decode(req);
    if (!v || !v->is_object()) return WriteErr(w, 400, "corpo inválido: esperado um objeto JSON");
    body = std::move(*v);
  }
  std::string provider, model, title;
  if (auto st = http::ReadMembers(body, "provider", provider, "model", model, "title", title); !st)
    return WriteErr(w, 400, st.error().Text());
  auto scope = ScopeMember(body);
  if (!scope) return WriteError(w, scope.error());
  auto t = d.chat->CreateThread(*scope, provider, model, title);
  if (!t) return WriteError(w, t.error());
  WriteJSON(w, 201, ThreadJson(d, *t));
}

// Each thread goes through ThreadJson, so the list carries the decoded scope and the running state
// just as a single thread does.
void HandleList(const Deps& d, Request&, ResponseWriter& w) {
  auto threads = store::ListChatThreads(*d.store);
  if (!threads) return WriteError(w, threads.error());
  Json list = Json::array();
  for (const auto& t : *threads) list.push_back(ThreadJson(d, t));
  WriteJSON(w, 200, list);
}

// Answers a thread with its messages. Both are read before anything is written, so a failure of
// either can still choose its own status; an unknown id gives 404.
void HandleGet(const Deps& d, Request& req, ResponseWriter& w) {
  auto t = store::GetChatThread(*d.store, req.PathValue("id"));
  if (!t) return NotFoundOr500(w, t.error(), chat::kThreadNotFound);
  auto msgs = store::ListChatMessages(*d.store, t->ID);
  if (!msgs) return WriteError(w, msgs.error());
  Json list = Json::array();
  for (const auto& m : *msgs) list.push_back(store::ToJson(m));
  Json out{{"thread", ThreadJson(d, *t)}, {"messages", list}};
  // Masking comes last, on the assembled object, so that the thread's strings are covered as well
  // as the messages.
  MaskStrings(OutgoingMasker(d), out);  // sources quote transcripts
  WriteJSON(w, 200, out);
}

// Holds the request until Send returns, and passes on the request's stop token so the run can end
// with it. The content and status of the reply appear twice in the answer: as the short fields
// assistant and status, and inside the full assistant_message record.
void HandleSend(const Deps& d, Request& req, ResponseWriter& w) {
  std::string text, provider, model;
  if (auto st = DecodeMembers(req, "text", text, "provider", provider, "model", model); !st)
    return WriteErr(w, 400, "text obrigatório");
  auto reply = d.chat->Send(req.StopToken(), req.PathValue("id"), text, provider, model);
  if (!reply) return WriteError(w, reply.error());
  Json created = Json::array();
  for (const auto& id : reply->created) created.push_back(id);
  Json out{{"assistant", reply->assistant.Content},      {"status", reply->assistant.Status},
           {"sources", chat::ToJson(reply->sources)},    {"created_suggestions", created},
           {"user_message", store::ToJson(reply->user)}, {"assistant_message", store::ToJson(reply->assistant)}};
  MaskStrings(OutgoingMasker(d), out);  // sources quote transcripts
  WriteJSON(w, 200, out);
}

void HandleStop(const Deps& d, Request& req, ResponseWriter& w) {
  const std::string id = req.PathValue("id");
  // The lookup sets an unknown thread, which gets 404, apart from a known one with no answer
  // running, which gets 200 with whatever Stop reports.
  if (auto t = store::GetChatThread(*d.store, id); !t) return NotFoundOr500(w, t.error(), chat::kThreadNotFound);
  WriteJSON(w, 200, Json{{"stopped", d.chat->Stop(id)}});
}

}  // namespace

void RegisterChatRoutes(Router& r, const Deps& d) {
  // Every route answers 503 while the service is absent.
  auto with = [&d](DepsHandler h) -> http::Handler {
    // h is a plain function pointer and is copied, but d is held by reference: the Deps given to
    // RegisterChatRoutes must outlive the routes.
    return [&d, h](Request& req, ResponseWriter& w) {
      // Checked on each request before the handler runs; the handlers above dereference d.chat
      // without testing it, so a new chat route has to go through this wrapper too.
      if (!d.chat) return WriteErr(w, 503, kUnavailable);
      h(d, req, w);
    };
  };
  r.Handle("POST /api/chat/threads", with(HandleCreate));
  r.Handle("GET /api/chat/threads", with(HandleList));
  r.Handle("GET /api/chat/threads/{id}", with(HandleGet));
  r.Handle("POST /api/chat/threads/{id}/messages", with(HandleSend));
  r.Handle("POST /api/chat/threads/{id}/stop", with(HandleStop));
}

}  // namespace kelvra::httpapi
