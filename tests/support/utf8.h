// Whether a text is valid UTF-8, as the JSON writer judges it (it refuses to
// write anything else): for tests of code that cuts texts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

inline bool ValidUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}
