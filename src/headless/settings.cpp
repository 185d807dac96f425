/*
 * Reads the time limit from a setting's text, falling back to the default for anything malformed
 * or out of range.
 */
#include "headless/settings.h"

#include <charconv>

namespace kelvra::headless {

int TimeoutFromSetting(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  size_t b = text.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return kDefaultTimeoutS;
  text = text.substr(b, text.find_last_not_of(kBlanks) - b + 1);
  if (text[0] < '0' || text[0] > '9') return kDefaultTimeoutS;  // no sign
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects overflow, as in "99999999999", and trailing text, as in "600s", where from_chars would
  // stop after the digits.
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultTimeoutS;
  if (value < kMinTimeoutS || value > kMaxTimeoutS) return kDefaultTimeoutS;
  return value;
}

}  // namespace kelvra::headless
