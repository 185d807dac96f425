#include "httpapi/server.h"

#include "httpapi/answers.h"
#include "httpapi/handlers.h"
#include "httpapi/origin.h"

namespace kelvra::httpapi {

Server::Server(Deps deps, bool check_host) : deps_(std::move(deps)), check_host_(check_host) { routes(); }

// The route table, in registration order. Adding a route is one line here.
void Server::routes() {
  auto add = [this](std::string_view pattern, DepsHandler h) {
    const Deps* d = &deps_;
    mux_.Handle(pattern, [d, h](Request& req, ResponseWriter& w) { h(*d, req, w); });
  };
  if (deps_.MCP) {
    mux_.Handle("/mcp", deps_.MCP);
    mux_.Handle("/mcp/", deps_.MCP);
  }
  add("GET /api/health", handleHealth);
  add("GET /api/projects", handleListProjects);
  add("POST /api/projects", handleCreateProject);
  add("GET /api/projects/{id}", handleGetProject);
  add("PUT /api/projects/{id}", handleUpdateProject);
  add("GET /api/projects/{id}/memory", handleGetMemory);
  add("PUT /api/projects/{id}/memory", handleSaveMemory);
  add("GET /api/projects/{id}/memory/versions", handleListMemoryVersions);
  add("POST /api/projects/{id}/memory/revert", handleRevertMemory);
  add("GET /api/skills", handleListSkills);
  add("POST /api/projects/{id}/skills", handleCreateSkill);
  add("PUT /api/skills/{id}", handleUpdateSkill);
  add("GET /api/sessions", handleListSessions);
  add("GET /api/settings", handleGetSettings);
  add("PUT /api/settings", handlePutSettings);
  add("GET /api/fs/dirs", handleFsDirs);
  add("POST /api/projects/{id}/dirs", handleAddProjectDirs);
  add("GET /api/settings/all", handleGetAllSettings);
  add("GET /api/adapters", handleListAdapters);
  add("POST /api/projects/{id}/sessions", handleLaunchProjectSession);
  add("POST /api/sessions/{id}/kill", handleKillSession);
  add("GET /api/sessions/{id}/term", handleTerminal);
  add("POST /api/sessions", handleLaunchFreeSession);
  add("POST /api/sessions/{id}/classify", handleClassifySession);
  add("POST /api/sessions/{id}/promote", handlePromoteSession);
  add("GET /api/sessions/active", handleActiveSessions);
  add("GET /api/adapters/{id}/models", handleListModels);
  add("POST /api/sessions/{id}/handoff", handleHandoff);
  add("GET /api/events", handleEvents);
  add("/", handleStatic);
}

void Server::ServeHTTP(Request& req, ResponseWriter& w) const {
  // A page on another site must not drive the API from the user's browser:
  // refuse cross-site requests before any handler runs.
  if (req.path.rfind("/api/", 0) == 0 && req.HasHeader("Origin")) {
    auto host = OriginHost(req.Header("Origin"));
    if (!host || !IsLoopbackName(*host)) {
      writeErr(w, 403, "origem não permitida");
      return;
    }
  }
  // DNS rebinding: a foreign name resolving to 127.0.0.1 must not read answers.
  if (check_host_ && req.HasHeader("Host") && !IsLoopbackName(HostOnly(req.Header("Host")))) {
    writeErr(w, 403, "host não permitido");
    return;
  }
  mux_.Serve(req, w);
}

Handler Server::AsHandler() const {
  return [this](Request& req, ResponseWriter& w) { ServeHTTP(req, w); };
}

}  // namespace kelvra::httpapi
