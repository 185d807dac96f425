#include "httpapi/server.h"

#include "core/json.h"
#include "http/auth.h"
#include "http/guards.h"
#include "httpapi/routes.h"
#include "sessions/manager.h"
#include "store/sessions.h"

namespace kelvra::httpapi {
namespace {

// What the guards in front of the routes protect: the API and the MCP
// endpoint need the token, except the health check a client polls before it
// has one; a launched agent reaches the MCP endpoint with its session token.
http::Protected ApiPaths() {
  return http::Protected{.prefixes = {"/api/", "/mcp"},
                         .open = {{"GET", "/api/health"}, {"HEAD", "/api/health"}},
                         .session_prefix = "/mcp"};
}

}  // namespace

Server::Server(Deps deps, bool check_host, http::OwnOrigin own)
    : deps_(std::move(deps)), own_(own), check_host_(check_host), protect_(ApiPaths()) {
  if (deps_.mcp) {
    mux_.Handle("/mcp", deps_.mcp, kMcpBodyLimit);
    mux_.Handle("/mcp/", deps_.mcp, kMcpBodyLimit);
  }
  RegisterHealthRoutes(mux_, deps_);
  RegisterFsRoutes(mux_, deps_);
  RegisterProjectRoutes(mux_, deps_);
  RegisterSkillRoutes(mux_, deps_);
  RegisterSkillLineageRoutes(mux_, deps_);
  RegisterPipelineRoutes(mux_, deps_);
  RegisterSkillPackageRoutes(mux_, deps_);
  RegisterSessionRoutes(mux_, deps_);
  RegisterTerminalRoutes(mux_, deps_);
  RegisterHandoffRoutes(mux_, deps_);
  RegisterSuggestionRoutes(mux_, deps_);
  RegisterLearningRoutes(mux_, deps_);
  RegisterSearchRoutes(mux_, deps_);
  RegisterSecretRoutes(mux_, deps_);
  RegisterRetentionRoutes(mux_, deps_);
  RegisterRetroRoutes(mux_, deps_);
  RegisterChatRoutes(mux_, deps_);
  RegisterSettingsRoutes(mux_, deps_);
  RegisterAdapterRoutes(mux_, deps_);
  RegisterEventRoutes(mux_, deps_);
  RegisterStaticRoutes(mux_, deps_);
  http::Handler routed = [this](Request& req, ResponseWriter& w) {
    // Every body the API decodes is JSON: deep nesting is refused before any handler builds a value.
    if (req.path.rfind("/api/", 0) == 0 && !JsonDepthWithin(req.body)) return WriteErr(w, 400, kTooDeepText);
    mux_.Serve(req, w);
  };
  if (!deps_.install_token.empty()) {
    // A launched agent's own MCP token opens /mcp only while its program runs.
    auto running_agent = [st = deps_.store, terminals = deps_.terminals](std::string_view s) {
      if (!st || !terminals) return false;
      auto sess = store::SessionByMCPToken(*st, s);
      return sess && terminals->Running(sess->ID);
    };
    auth_ = http::TokenAuth{.token = deps_.install_token,
                            .protect = protect_,
                            .session_token_valid = running_agent,
                            .port = own_.port,
                            .login_codes = deps_.login_codes};
    routed = http::WithTokenGuard(std::move(routed), *auth_);
  }
  guarded_ = http::WithLoopbackGuards(std::move(routed), protect_, own_, check_host_);
}

std::optional<http::Refusal> Server::Admit(const http::Request& head) const {
  if (auto refused = http::CheckSite(head, protect_, own_, check_host_)) return refused;
  if (auth_) return http::CheckToken(head, *auth_);
  return std::nullopt;
}

void Server::ServeHTTP(Request& req, ResponseWriter& w) const { guarded_(req, w); }

http::Handler Server::AsHandler() const {
  return [this](Request& req, ResponseWriter& w) { ServeHTTP(req, w); };
}

}  // namespace kelvra::httpapi
