// The writer of the settings page's values: checked against the settings
// catalogue, stored all or nothing in one transaction, then settings.updated.
#pragma once

#include <map>
#include <string>

#include "core/error.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::bus {
class Bus;
}

namespace kelvra::knowledge {

class Settings {
 public:
  // bus may be null (no event).
  Settings(store::Store* st, bus::Bus* bus) : store_(st), bus_(bus) {}

  // Stores every value, or none when one is refused (kind Invalid, see
  // store::CheckSettingValues); publishes the keys stored.
  Status Save(const std::map<std::string, std::string>& values);

 private:
  store::Store* store_;
  bus::Bus* bus_;
};

}  // namespace kelvra::knowledge
