/*
 * Reads the cap as a plain decimal number and falls back to the default for text it cannot read in
 * full.
 */
#include "distill/daily_cap.h"

#include <charconv>

namespace kelvra::distill {

int64_t ParseDailyCap(std::string_view text) {
  if (text.empty()) return kDefaultDailyCap;
  // from_chars would accept a minus sign, so this check keeps the cap from being negative. "0"
  // stays 0 and does not become the default.
  for (char c : text)
    if (c < '0' || c > '9') return kDefaultDailyCap;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultDailyCap;
  return n;
}

}  // namespace kelvra::distill
