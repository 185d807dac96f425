// Turns the user's choice of history into a retrospective run: imports the
// chosen CLIs' sessions, creates the run (or reuses the open one of the same
// scope) and records every session in scope as pending, storing again the
// transcripts that retention pruned.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/retro.h"

namespace kelvra::adapter {
class Adapter;
}
namespace kelvra::importer {
class Passes;
}
namespace kelvra::store {
class Store;
}

namespace kelvra::retro {

// What the user chose for a run. A list not given differs from an empty one:
// both mean "all", but they are stored (and matched) differently.
struct Scope {
  std::optional<std::vector<std::string>> CLIs;  // adapter ids; none or empty = every observer
  std::optional<std::vector<std::string>> Dirs;  // exact folders; none or empty = all folders
  int64_t WindowDays = 0;                        // 0 or less = all history
  std::string Adapter;                           // whose headless CLI runs the batches; "" = default
  std::string Model;                             // "" = the CLI's default
};

// The stored form, compared byte for byte to find a run's open twin:
// {"clis":…,"dirs":…,"window_days":…,"adapter":…,"model":…} without white
// space, a list not given as null.
std::string EncodeScope(const Scope& scope);
// Reads a scope from a request body's members (clis, dirs, window_days,
// adapter, model); missing members keep their defaults.
Result<Scope> ScopeFromJson(const Json& body);

struct PlanResult {
  store::RetroRun Run;
  int64_t Restored = 0;                 // pruned transcripts stored again
  std::vector<std::string> Unreadable;  // sessions whose pruned transcript can no longer be read
  int64_t UnreadableCount() const { return static_cast<int64_t>(Unreadable.size()); }
};

class Planner {
 public:
  // Imports go through the import passes (one at a time with every other
  // pass); the observers are the adapters whose sessions can be in scope.
  Planner(store::Store* st, importer::Passes* passes, const std::vector<const adapter::Adapter*>& observers);

  // The open run (neither done nor canceled) whose stored scope is this one, if any.
  std::optional<store::RetroRun> FindOpenRun(const Scope& scope) const;

  // A run for the scope. The open run of the same scope is reused: while it
  // is still "scoped" its sessions are imported and added again (sessions
  // found since are added, those already there stay as they are); in any
  // later status it is returned as is. Otherwise a new "scoped" run is made.
  // An import failure fails before a new run exists; a failure while adding
  // sessions leaves the run with the sessions added so far.
  Result<PlanResult> Plan(const Scope& scope, std::stop_token stop = {}) const;

 private:
  std::vector<const adapter::Adapter*> InScope(const Scope& scope) const;
  Status AddSessions(PlanResult& out, const Scope& scope, const std::vector<const adapter::Adapter*>& clis) const;

  store::Store* store_;
  importer::Passes* passes_;
  std::vector<std::string> order_;  // observer ids, first seen first
  std::map<std::string, const adapter::Adapter*> by_id_;
};

}  // namespace kelvra::retro
