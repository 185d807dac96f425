// The HTTP service: the dependency bundle, the route table and the guards that
// run before every handler.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "httpapi/http.h"
#include "httpapi/router.h"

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
namespace kelvra::wrapper {
class Manager;
}
namespace kelvra::workspace {
class Manager;
}

namespace kelvra::httpapi {

// Filled once at start-up; handlers read it and never change it. Components
// are owned by the entry module and live as long as the process.
struct Deps {
  store::Store* Store = nullptr;
  mirror::Mirror* Mirror = nullptr;
  bus::Bus* Bus = nullptr;
  Handler MCP;  // the MCP endpoint's handler; empty when absent
  adapter::Registry* Adapters = nullptr;
  wrapper::Manager* Wrapper = nullptr;
  workspace::Manager* Workspace = nullptr;
  int Port = 0;
  // Writes a session's handoff summary (cancellation, session id); empty when absent.
  std::function<Result<std::string>(std::stop_token, const std::string&)> Handoff;
  // Starts a continued session (project id, primer, continued session id) and
  // returns its id; empty when absent.
  std::function<Result<std::string>(const std::string&, const std::string&, const std::string&)> Spawner;
};

class Server {
 public:
  // check_host: refuse requests whose Host header is not this machine (set
  // while listening on a loopback address, against DNS rebinding).
  Server(Deps deps, bool check_host);
  void ServeHTTP(Request& req, ResponseWriter& w) const;
  Handler AsHandler() const;
  const Deps& deps() const { return deps_; }

 private:
  void routes();
  Deps deps_;
  Router mux_;
  bool check_host_;
};

}  // namespace kelvra::httpapi
