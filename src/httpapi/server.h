// The HTTP service: the dependency bundle every route reads, and the server
// that registers each feature area's routes behind the loopback guards.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "http/access.h"
#include "http/auth.h"
#include "http/http.h"
#include "http/login_code.h"
#include "http/origin.h"
#include "http/protected.h"
#include "http/router.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::mirror {
class Mirror;
}
namespace kelvra::bus {
class Bus;
}
namespace kelvra::adapter {
class Registry;
}
namespace kelvra::sessions {
class Manager;
class Launcher;
class Service;
}  // namespace kelvra::sessions
namespace kelvra::workspace {
class Manager;
}
namespace kelvra::knowledge {
class Service;
class Settings;
}  // namespace kelvra::knowledge
namespace kelvra::handoff {
class Service;
}

namespace kelvra::secrets {
class Service;
}
namespace kelvra::retention {
class Janitor;
}
namespace kelvra::importer {
class Passes;
}
namespace kelvra::distill {
class Engine;
}
namespace kelvra::retro {
class Service;
class Consolidator;
class Jobs;
}  // namespace kelvra::retro
namespace kelvra::chat {
class Service;
}

namespace kelvra::httpapi {

// Filled once at start-up; handlers read it and never change it. Components
// are owned by the entry module and live as long as the process; a null
// member is an absent component.
// Bodies that carry knowledge (memory, skills, imports) may be larger than
// the default limit of every other route.
inline constexpr size_t kKnowledgeBodyLimit = 8u << 20;
inline constexpr size_t kMcpBodyLimit = 4u << 20;

struct Deps {
  // Read only: every write goes through a service below.
  const store::Store* store = nullptr;
  knowledge::Service* knowledge = nullptr;
  bus::Bus* bus = nullptr;
  http::Handler mcp;  // the MCP endpoint's handler; empty when absent
  adapter::Registry* adapters = nullptr;
  sessions::Manager* terminals = nullptr;
  sessions::Launcher* launcher = nullptr;
  const workspace::Manager* workspaces = nullptr;
  sessions::Service* sessions = nullptr;  // a session's edits; absent: they answer 503
  handoff::Service* handoff = nullptr;
  knowledge::Settings* settings = nullptr;  // absent: PUT /api/settings answers 503
  importer::Passes* imports = nullptr;      // import passes of the CLIs' own sessions
  distill::Engine* distill = nullptr;       // absent: sweeps answer 503
  secrets::Service* secrets = nullptr;      // absent: secret routes answer 503
  retention::Janitor* retention = nullptr;
  retro::Service* retro = nullptr;              // absent: retro routes answer 503
  retro::Consolidator* consolidator = nullptr;  // the review of a run's results
  retro::Jobs* retro_jobs = nullptr;            // background inventories and runs
  chat::Service* chat = nullptr;                // absent: chat routes answer 503
  // The install token every API, WebSocket and MCP client presents; "" only
  // in tests that drive the routes in process.
  std::string install_token;
  // The one-time codes of the login page opened at start; null: no codes.
  http::LoginCodes* login_codes = nullptr;
};

class Server {
 public:
  // check_host: refuse requests whose Host header is not this machine (set
  // while listening on a loopback address, against DNS rebinding). own: the
  // listening port that a page's Origin, a Host and the cookie's name must
  // carry; the default (port 0, in-process tests) admits no browser page.
  Server(Deps deps, bool check_host, http::OwnOrigin own = {});
  // The checks the handler chain runs before any route, from the header
  // alone: origin and host, then the token (install or, on /mcp, a running
  // agent's session token). nullopt admits the request.
  std::optional<http::Refusal> Admit(const http::Request& head) const;
  void ServeHTTP(http::Request& req, http::ResponseWriter& w) const;
  http::Handler AsHandler() const;
  // The largest body the route of this request reads.
  size_t BodyLimit(std::string_view method, std::string_view path) const { return mux_.BodyLimit(method, path); }
  const Deps& deps() const { return deps_; }

 private:
  Deps deps_;
  http::OwnOrigin own_;
  bool check_host_;
  http::Protected protect_;              // the paths the guards check
  std::optional<http::TokenAuth> auth_;  // absent without an install token
  http::Router mux_;
  http::Handler guarded_;
};

}  // namespace kelvra::httpapi
