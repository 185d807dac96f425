// The service object: tool registry, per-connection servers and the HTTP entry.
#include "mcpserver/service.h"

#include "secrets/service.h"

namespace kelvra::mcpserver {

// Each call makes a fresh Server; sharing one across requests is left to the caller that keeps the
// pointer.
std::shared_ptr<Server> Service::ServerFor(const std::string& token) { return std::make_shared<Server>(*this, token); }

http::Handler Service::HTTPHandler() {
  return [this](http::Request& req, http::ResponseWriter& w) { ServeTransport(req, w); };
}

const Tool* Service::FindTool(const std::string& name) const {
  // The pointer returned aims into tools_, so it holds only while that vector does not grow.
  for (const auto& t : tools_)
    if (t.name == name) return &t;
  return nullptr;
}

const TextMasker& Service::masker() const { return secrets::MaskerOf(secrets_); }

Server::Server(Service& svc, std::string token) : svc_(svc), attr_(svc.store(), std::move(token)) {}

}  // namespace kelvra::mcpserver
