// Setting names and values as the settings page sends them.
#include <limits>

#include "entries.h"
#include "scratch.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::fuzz {
namespace {

using store::SettingSpec;

bool InRange(const SettingSpec& spec, int64_t n) {
  return (!spec.min || n >= *spec.min) && (!spec.max || n <= *spec.max);
}

std::string Named(const SettingSpec& spec, std::string_view what) {
  return std::string(spec.name) + ": " + std::string(what);
}

// A number the fuzzer chose, and the values on each side of the range's ends.
std::vector<int64_t> Probes(const SettingSpec& spec, std::string_view input) {
  uint64_t h = 1469598103934665603u;  // FNV-1a of the input
  for (unsigned char c : input) h = (h ^ c) * 1099511628211u;
  std::vector<int64_t> out = {static_cast<int64_t>(h), 0, std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max()};
  for (auto bound : {spec.min, spec.max})
    if (bound) {
      out.push_back(*bound);
      if (*bound > std::numeric_limits<int64_t>::min()) out.push_back(*bound - 1);
      if (*bound < std::numeric_limits<int64_t>::max()) out.push_back(*bound + 1);
    }
  return out;
}

std::string CheckSpec(const SettingSpec& spec, std::string_view text, std::string_view input) {
  auto n = store::ParseIntSetting(spec, text);
  if (n) {
    if (!InRange(spec, *n)) return Named(spec, "valor fora da faixa aceito");
    if (store::ParseIntSetting(spec, std::to_string(*n)) != n)
      return Named(spec, "o número escrito de volta não lê igual");
  }
  if (store::ParseIntSetting(spec, " \t" + std::string(text) + "\r\n") != n)
    return Named(spec, "espaços em volta mudaram a leitura");
  for (int64_t probe : Probes(spec, input)) {
    auto got = store::ParseIntSetting(spec, std::to_string(probe));
    if (got != (InRange(spec, probe) ? std::optional<int64_t>(probe) : std::nullopt))
      return Named(spec, "faixa decidida errado para " + std::to_string(probe));
  }
  return "";
}

// What the readers get once the page stored `text`: the value when it is
// valid, else the default.
std::string CheckStored(const SettingSpec& spec, std::string_view text) {
  auto& st = ScratchStore();
  if (!st.SetSetting(spec.name, text)) return Named(spec, "gravar a configuração falhou");
  if (st.GetSetting(spec.name, "") != text) return Named(spec, "a configuração gravada não lê igual");
  int64_t got = store::IntSetting(st, spec.name);
  auto want = store::ParseIntSetting(spec, text);
  if (!want) want = store::ParseIntSetting(spec, spec.default_value).value_or(0);
  return got == *want ? "" : Named(spec, "IntSetting não deu o valor nem o padrão");
}

}  // namespace

// The input is "name\nvalue"; without a line feed, name and value are the same text.
std::string Settings(std::string_view input) {
  size_t nl = input.find('\n');
  std::string_view name = input.substr(0, nl);
  std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);

  const SettingSpec* found = store::FindSetting(name);
  for (const auto& spec : store::SettingsCatalogue()) {
    if ((spec.name == name) != (found == &spec)) return "FindSetting achou a configuração errada";
    if (spec.kind != "number") continue;
    if (auto why = CheckSpec(spec, text, input); !why.empty()) return why;
    if (found == &spec)
      if (auto why = CheckStored(spec, text); !why.empty()) return why;
  }
  return "";
}

}  // namespace kelvra::fuzz
