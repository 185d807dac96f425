// How much history each agent CLI holds, before a retrospective run exists:
// sessions per CLI, how many the store already knows, the time span, the
// folders they ran in, and how many model calls an analysis would cost.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/window.h"

namespace kelvra::adapter {
class Adapter;
}
namespace kelvra::store {
class Store;
}

namespace kelvra::retro {

struct CLIInventory {
  int64_t Sessions = 0;      // sessions discovered
  int64_t AlreadyKnown = 0;  // of those, held by the store
  int64_t OldestMs = 0;      // smallest and largest last-update time; 0 when none
  int64_t NewestMs = 0;
};

// Sessions of one CLI that ran in one folder.
struct FolderGroup {
  std::string Dir;
  int64_t Sessions = 0;
  std::string CLI;
};

struct InventoryReport {
  std::map<std::string, CLIInventory> PerCLI;  // one entry per observer, also when it found nothing
  std::vector<FolderGroup> Folders;            // written null when empty
  // Discovered sessions the store holds no analysed record of: one model call each.
  int64_t EstimatedInvocations = 0;
};

Json ToJson(const InventoryReport& r);

// Progress of one CLI's discovery (only the adapters that report it).
using InventoryProgress = std::function<void(const std::string& cli, int done, int total)>;

class Inventory {
 public:
  // The observers are the adapters whose sessions are inventoried, in order.
  Inventory(store::Store* st, std::vector<const adapter::Adapter*> observers);
  // Sessions changed at or after since_ms (0 = all). A failed discovery fails the whole report.
  Result<InventoryReport> Scan(int64_t since_ms, const InventoryProgress& progress = {}) const;

 private:
  store::Store* store_;
  std::vector<const adapter::Adapter*> observers_;
};

}  // namespace kelvra::retro
