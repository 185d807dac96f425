// Every setting a user may change: its name, default and the values it
// accepts. The settings page, the handoff banner and every reader take their
// defaults and ranges from here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvra::store {

class Store;

struct SettingSpec {
  std::string_view name;
  std::string_view default_value;
  std::string_view kind;  // "adapter" (an adapter id) or "number" (a whole number)
  std::optional<int64_t> min;
  std::optional<int64_t> max;
};

// In the order the settings page shows them.
std::span<const SettingSpec> SettingsCatalogue();
const SettingSpec* FindSetting(std::string_view name);

// The value of a number setting when `text` is a whole number within its
// range, else nullopt.
std::optional<int64_t> ParseIntSetting(const SettingSpec& spec, std::string_view text);
// The default of a setting of the catalogue.
std::string_view SettingDefault(std::string_view name);
// The stored value of a setting of the catalogue, or its default when none is stored.
std::string SettingOrDefault(const Store& st, std::string_view name);
// The default of a number setting of the catalogue.
int64_t IntSettingDefault(std::string_view name);
// The stored value of a number setting of the catalogue, or its default when
// missing or out of range.
int64_t IntSetting(const Store& st, std::string_view name);

}  // namespace kelvra::store
