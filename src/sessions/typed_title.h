// A launched session's title from the first line its user types: keystrokes
// go in as the terminal sends them; escape sequences (arrows, bracketed
// paste markers) and control keys are dropped, backspace edits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvra::sessions {

inline constexpr size_t kTitleChars = 120;  // longest title taken from typing

class FirstLineTitle {
 public:
  // Feeds keystrokes; returns the title once a non-blank line was entered.
  // After that it returns nothing more.
  std::optional<std::string> Feed(std::string_view keys);
  bool Done() const { return done_; }

 private:
  enum class Esc { None, Start, Csi, Ss3 };
  std::string line_;
  Esc esc_ = Esc::None;
  bool done_ = false;
};

}  // namespace kelvra::sessions
