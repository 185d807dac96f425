// The values a user may store in the settings table: what the settings page
// sends is checked here against the catalogue before anything is written.
#pragma once

#include <map>
#include <string>

#include "core/error.h"

namespace kelvra::store {

// Refuses (kind Invalid, with the text to show) a key the system writes once
// for itself, or a number setting of the catalogue that is not a whole
// number within its range (blank restores one whose default is blank). Keys
// outside the catalogue are taken as they are.
Status CheckSettingValues(const std::map<std::string, std::string>& values);

}  // namespace kelvra::store
