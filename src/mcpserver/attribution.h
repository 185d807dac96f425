// Which session and project an MCP connection serves, resolved once from the
// token of the request that opened it.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace kelvra::store {
class Store;
}

namespace kelvra::mcpserver {

class Attribution {
 public:
  Attribution(store::Store* st, std::string token) : store_(st), token_(std::move(token)) {}
  // (session id, project id); either may be empty. The lookup runs at most
  // once per connection; a failed one is logged and not retried.
  std::pair<std::string, std::string> SessionProject();
  // The explicit project when given, else the attributed one ("" when none).
  std::string ChooseProject(const std::string& explicit_project);

 private:
  store::Store* store_;
  std::string token_;
  std::once_flag once_;
  std::string session_id_, project_id_;
};

}  // namespace kelvra::mcpserver
