/*
 * Rebuilds the first line a user types from raw terminal bytes and turns it into a session title.
 * Feed runs the bytes through an escape-sequence state machine, then applies what is left to a
 * line buffer. Buffer and state live between calls, so keystrokes may arrive split anywhere.
 */
#include "sessions/typed_title.h"

#include "core/text.h"

namespace kelvra::sessions {
namespace {

constexpr size_t kLineBytes = 4096;  // what a line may hold before its end

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops a whole UTF-8 character: for "é" (C3 A9) the continuation byte A9 goes first, then the
// lead byte C3.
void EraseLastChar(std::string& s) {
  while (!s.empty() && IsContinuation(s.back())) s.pop_back();
  if (!s.empty()) s.pop_back();
}

// Trimmed, at most kTitleChars characters (then "…").
std::string Tidy(std::string_view line) {
  std::string_view t = TrimSpace(line);
  if (RuneCount(t) <= kTitleChars) return std::string(t);
  return std::string(TrimSpace(CutRunes(t, kTitleChars))) + "…";
}

}  // namespace

std::optional<std::string> FirstLineTitle::Feed(std::string_view keys) {
  if (done_) return std::nullopt;
  for (char c : keys) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (esc_) {
      case Esc::Start:
        esc_ = c == '[' ? Esc::Csi : c == 'O' ? Esc::Ss3 : Esc::None;
        continue;
      case Esc::Csi:
        if (u >= 0x40 && u <= 0x7E) esc_ = Esc::None;  // final byte
        continue;
      case Esc::Ss3:
        esc_ = Esc::None;
        continue;
      case Esc::None:
        break;
    }
    if (c == '\x1b') {
      esc_ = Esc::Start;
    } else if (c == '\r' || c == '\n') {
      std::string title = Tidy(line_);
      line_.clear();
      // A blank line leaves done_ unset, so the next line typed can still give the title.
      if (!title.empty()) {
        done_ = true;
        return title;
      }
    } else if (c == '\x7f' || c == '\b') {
      EraseLastChar(line_);
    } else if (c == '\x15') {  // Ctrl+U clears the line
      line_.clear();
    } else if (u >= 0x20 && line_.size() < kLineBytes) {
      line_ += c;
    } else if (c == '\t' && line_.size() < kLineBytes) {
      line_ += ' ';
    }
  }
  return std::nullopt;
}

}  // namespace kelvra::sessions
