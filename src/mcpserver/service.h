// The MCP endpoint of launched agents: one Service per process, one Server
// (with its own attribution) per MCP protocol session.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/text_masker.h"
#include "http/http.h"
#include "mcpserver/attribution.h"
#include "mcpserver/tool.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::bus {
class Bus;
}

namespace kelvra::knowledge {
class Service;
}
namespace kelvra::secrets {
class Service;
}
namespace kelvra::handoff {
class Generator;
}
namespace kelvra::mcpserver {

inline constexpr const char* kServerName = "kelvra";
inline constexpr const char* kServerVersion = "0.1.0";

class Service;

// The MCP server of one protocol session.
class Server {
 public:
  Server(Service& svc, std::string token);
  Service& svc() { return svc_; }
  Attribution& attr() { return attr_; }

 private:
  Service& svc_;
  Attribution attr_;
};

// How many protocol sessions live at once and how long an unused one is kept.
struct SessionLimits {
  size_t max_sessions = 1000;
  int64_t idle_ms = 60 * 60 * 1000;
};

class Service {
 public:
  Service(store::Store* st, bus::Bus* bus, SessionLimits limits = {});
  ~Service();

  // A new server for a connection opened with this token ("" = none).
  std::shared_ptr<Server> ServerFor(const std::string& token);
  // The one HTTP handler mounted at /mcp and /mcp/.
  http::Handler HTTPHandler();

  // Tools in registration order; the same declarations serve every server.
  const std::vector<Tool>& Tools() const { return tools_; }
  const Tool* FindTool(const std::string& name) const;

  // The service through which reports file their suggestions.
  void SetKnowledge(knowledge::Service* k) { knowledge_ = k; }
  knowledge::Service* knowledge() const { return knowledge_; }
  // The vault's service for get_secret; absent: the tool answers "cofre indisponível".
  void SetSecrets(secrets::Service* s) { secrets_ = s; }
  secrets::Service* secrets() const { return secrets_; }
  // Hides the vault's stored values in every answer (nothing without the vault).
  const TextMasker& masker() const;
  // Writes summaries for get_session_summary; absent: the tool answers a raw digest.
  void SetSummaries(handoff::Generator* g) { summaries_ = g; }
  handoff::Generator* summaries() const { return summaries_; }

  store::Store* store() const { return store_; }
  const SessionLimits& limits() const { return limits_; }
  bus::Bus* bus() const { return bus_; }

 private:
  store::Store* store_;
  bus::Bus* bus_;
  knowledge::Service* knowledge_ = nullptr;
  secrets::Service* secrets_ = nullptr;
  handoff::Generator* summaries_ = nullptr;
  SessionLimits limits_;
  std::vector<Tool> tools_;
  class Transport;
  static std::unique_ptr<Transport> NewTransport(Service& svc);
  void ServeTransport(http::Request& req, http::ResponseWriter& w);
  std::unique_ptr<Transport> transport_;
};

// Tool groups, registered in this order.
void RegisterReadTools(std::vector<Tool>& tools);
void RegisterReportTools(std::vector<Tool>& tools);
void RegisterSummaryTools(std::vector<Tool>& tools);
void RegisterSearchTools(std::vector<Tool>& tools);
void RegisterSecretTools(std::vector<Tool>& tools);

}  // namespace kelvra::mcpserver
