// The HTTP service: the dependency bundle, the route table and the guards that
// run before every handler.
#pragma once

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

namespace kelvra::httpapi {

// Filled once at start-up; handlers read it and never change it. Components
// are owned by the entry module and live as long as the process.
struct Deps {
  store::Store* Store = nullptr;
  mirror::Mirror* Mirror = nullptr;
  bus::Bus* Bus = nullptr;
  Handler MCP;  // the MCP endpoint's handler; empty when absent
  adapter::Registry* Adapters = nullptr;
  int Port = 0;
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
