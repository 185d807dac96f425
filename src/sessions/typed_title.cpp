#include "sessions/typed_title.h"

namespace kelvra::sessions {
namespace {

constexpr size_t kLineBytes = 4096;  // what a line may hold before its end

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void EraseLastChar(std::string& s) {
  while (!s.empty() && IsContinuation(s.back())) s.pop_back();
  if (!s.empty()) s.pop_back();
}

// Trimmed, at most kTitleChars characters, cut at a character boundary.
std::string Tidy(const std::string& line) {
  size_t b = line.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = line.find_last_not_of(" \t");
  std::string t = line.substr(b, e - b + 1);
  size_t chars = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (IsContinuation(t[i])) continue;
    if (++chars > kTitleChars) {
      t.resize(i);
      size_t end = t.find_last_not_of(" \t");
      t.resize(end == std::string::npos ? 0 : end + 1);
      return t + "…";
    }
  }
  return t;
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
