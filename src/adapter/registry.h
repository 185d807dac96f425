// The adapters by identifier: filled once at start-up, then only read; and
// what detection found of their programs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
  // The identifiers in the order they were first registered.
  const std::vector<std::string>& IDs() const { return order_; }
  // One element per adapter, sorted by identifier: probed on first use and
  // kept, so asking again starts no program.
  std::vector<DetectedAdapter> Detected() const;
  // Probes every program anew (in parallel: as long as the slowest probe)
  // and keeps the result.
  std::vector<DetectedAdapter> RefreshDetection() const;

 private:
  std::vector<DetectedAdapter> Probe() const;

  struct Detection {
    std::mutex mu;  // held while probing, so concurrent askers wait for one probe
    std::optional<std::vector<DetectedAdapter>> result;
  };
  std::map<std::string, std::shared_ptr<Adapter>> by_id_;
  std::vector<std::string> order_;
  std::unique_ptr<Detection> detection_ = std::make_unique<Detection>();
};

}  // namespace kelvra::adapter
