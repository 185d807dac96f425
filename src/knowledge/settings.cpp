/*
 * Checks a map of settings, writes it in a single transaction and, once that has succeeded,
 * publishes the keys without their values.
 */
#include "knowledge/settings.h"

#include <vector>

#include "bus/bus.h"
#include "bus/events.h"
#include "store/setting_values.h"
#include "store/store.h"

namespace kelvra::knowledge {

Status Settings::Save(const std::map<std::string, std::string>& values) {
  if (auto ok = store::CheckSettingValues(values); !ok) return ok;
  std::vector<std::string> keys;
  auto st = store_->Acquire().Transaction([&]() -> Status {
    for (const auto& [key, value] : values) {
      if (auto set = store_->SetSetting(key, value); !set) return set;
      keys.push_back(key);
    }
    return Ok();
  });
  if (!st) return st;
  // Reached only after the transaction succeeded. An empty list of keys publishes nothing and the
  // call still returns Ok.
  if (bus_ && !keys.empty()) bus_->Publish(bus::events::kSettingsUpdated, bus::events::SettingsUpdated(keys));
  return Ok();
}

}  // namespace kelvra::knowledge
