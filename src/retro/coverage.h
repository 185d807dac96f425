// Which folders of a run's sessions no standing cluster (pending or
// approved) covers: shown by the wizard so nothing is left out unnoticed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::retro {

struct UncoveredFolder {
  std::string dir;
  int64_t sessions = 0;
};

// The folders of the run's pending sessions that no cluster still standing
// lists in its dirs, by folder. NoRows for an unknown run.
Result<std::vector<UncoveredFolder>> UncoveredFolders(store::Store& st, const std::string& run_id);

// [{"dir": ..., "sessions": n}, ...]
Json UncoveredJson(const std::vector<UncoveredFolder>& list);

}  // namespace kelvra::retro
