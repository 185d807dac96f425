// The adapters by identifier: filled once at start-up, then only read.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter/adapter.h"

namespace kelvra::adapter {

class Registry {
 public:
  // Registers an adapter under an identifier (normally its ID()).
  void Register(const std::string& id, std::shared_ptr<Adapter> a);
  // The adapter under `id`, or null.
  Adapter* Get(const std::string& id) const;
  std::shared_ptr<Adapter> Shared(const std::string& id) const;
  // One element per adapter, sorted by identifier. The programs are probed in
  // parallel, so this takes as long as the slowest probe.
  std::vector<DetectedAdapter> Detected() const;

 private:
  std::map<std::string, std::shared_ptr<Adapter>> byID;
};

}  // namespace kelvra::adapter
