/*
 * Holds the fixed table of settings and turns stored text into usable values. Text readers take
 * the stored value or the table's default; number readers parse that text against the row's range
 * and fall back to the default when it is refused. FindSetting answers null for an unknown name,
 * while the readers go through Spec, which aborts on one.
 */
#include "store/settings_catalogue.h"

#include <cstdlib>

#include "core/text.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

constexpr SettingSpec kCatalogue[] = {
    {"headless_adapter", "claude-code", "adapter", std::nullopt, std::nullopt},
    {"headless_timeout_s", "600", "number", 30, 7200},
    {"retention_days", "30", "number", 1, std::nullopt},
    {"handoff_threshold_pct", "80", "number", 1, 100},
    {"secret_approval_timeout_s", "120", "number", 1, std::nullopt},
    {"health_consec_failures", "2", "number", 0, std::nullopt},
    {"health_min_success_rate", "", "number", 0, 100},
    {"auto_daily_cap", "3", "number", 0, std::nullopt},
    {"distill_prompt_kib", "96", "number", 8, 1024},
};

}  // namespace

std::span<const SettingSpec> SettingsCatalogue() { return kCatalogue; }

const SettingSpec* FindSetting(std::string_view name) {
  for (const auto& s : kCatalogue)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<int64_t> ParseIntSetting(const SettingSpec& spec, std::string_view text) {
  auto n = ParseInt64(text);
  // Both bounds are inclusive and a missing one is not checked: handoff_threshold_pct takes 100
  // and refuses 101.
  if (!n || (spec.min && *n < *spec.min) || (spec.max && *n > *spec.max)) return std::nullopt;
  return n;
}

namespace {
const SettingSpec& Spec(std::string_view name) {
  const SettingSpec* spec = FindSetting(name);
  if (!spec) std::abort();  // a reader named a setting the catalogue lacks: a programming error
  return *spec;
}
}  // namespace

std::string_view SettingDefault(std::string_view name) { return Spec(name).default_value; }

std::string SettingOrDefault(const Store& st, std::string_view name) {
  return st.GetSetting(name, SettingDefault(name));
}

int64_t IntSettingDefault(std::string_view name) {
  return ParseIntSetting(Spec(name), SettingDefault(name)).value_or(0);
}

int64_t IntSetting(const Store& st, std::string_view name) {
  // A refused value is replaced, not clamped: "20" stored for headless_timeout_s is below 30, so
  // the answer is 600.
  if (auto n = ParseIntSetting(Spec(name), SettingOrDefault(st, name))) return *n;
  return IntSettingDefault(name);
}

}  // namespace kelvra::store
