/*
 * Keeps the adapters in a map, with a separate list for the order of registration, and caches what
 * probing their programs found. `Detected` probes when the cache is empty, `RefreshDetection` on
 * each call. Both hold the same lock through the probe and return a copy.
 */
#include "adapter/registry.h"

#include <future>

namespace kelvra::adapter {

Error ErrNotSupported() { return Error(std::string(kNotSupportedText), ErrorKind::NotSupported); }

void Registry::Register(const std::string& id, std::shared_ptr<Adapter> a) {
  auto [it, fresh] = by_id_.insert_or_assign(id, std::move(a));
  // Registering an id again replaces its adapter but keeps its place in the order.
  if (fresh) order_.push_back(id);
}

Adapter* Registry::Get(const std::string& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second.get();
}

std::shared_ptr<Adapter> Registry::Shared(const std::string& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

std::vector<DetectedAdapter> Registry::Detected() const {
  std::lock_guard lk(detection_->mu);
  if (!detection_->result) detection_->result = Probe();
  return *detection_->result;
}

std::vector<DetectedAdapter> Registry::RefreshDetection() const {
  std::lock_guard lk(detection_->mu);
  detection_->result = Probe();
  return *detection_->result;
}

std::vector<DetectedAdapter> Registry::Probe() const {
  std::vector<std::future<Installed>> probes;
  for (const auto& [id, a] : by_id_) {
    Adapter* ad = a.get();
    probes.push_back(std::async(std::launch::async, [ad] {
      auto got = ad->Detect();
      // A failed detection becomes a default `Installed`, so one adapter's error does not lose the
      // others' results.
      return got ? *got : Installed{};
    }));
  }
  std::vector<DetectedAdapter> out;
  // Both loops walk the same unchanged map, so `i` pairs each future with its adapter; `get` waits
  // for that probe.
  size_t i = 0;
  for (const auto& [id, a] : by_id_) {  // the map keeps identifiers in byte order
    out.push_back(DetectedAdapter{a->ID(), probes[i++].get(), a->Capabilities()});
  }
  return out;
}

}  // namespace kelvra::adapter
