/*
 * Feeds typed bytes to a FirstLineTitle and checks the title it gives. The object keeps its state
 * between writes, so a character, an escape sequence or a line may arrive in pieces. Feed returns
 * a value on the write that completes the first non-blank line, and from then on Done is true and
 * later lines are ignored.
 */
#include "sessions/typed_title.h"

#include <gtest/gtest.h>

#include <vector>

using kelvra::sessions::FirstLineTitle;
using kelvra::sessions::kTitleChars;

TEST(TypedTitle, FirstNonBlankLineAsTheUserSawIt) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // as the terminal sends them, one write each
    std::string title;                // "" = no title yet
  } cases[] = {
      {"plain line", {"corrigir bug\r"}, "corrigir bug"},
      {"keystroke by keystroke", {"o", "i", "\r"}, "oi"},
      {"line feed ends too", {"oi\n"}, "oi"},
      {"blank lines are passed over", {"\r", "   \r", "depois\r"}, "depois"},
      {"no line end yet", {"meio caminho"}, ""},
      {"backspace erases a whole character", {"cafée\x7f\x7f", "é\r"}, "café"},
      {"Ctrl+U clears the line", {"errado\x15", "certo\r"}, "certo"},
      {"arrows and function keys are dropped", {"\x1b[A\x1bOPteste\x1b[1;5C\r"}, "teste"},
      {"an escape sequence split across writes", {"a\x1b", "[", "2", "00~b\r"}, "ab"},
      {"bracketed paste keeps its first line", {"\x1b[200~linha um\nlinha dois\x1b[201~\r"}, "linha um"},
      {"surrounding blanks trimmed, tab as a space", {"  \tum\tdois  \r"}, "um dois"},
      {"other control keys dropped",
       {"a\x03\x04"
        "b\r"},
       "ab"},
  };
  for (const auto& c : cases) {
    FirstLineTitle t;
    std::optional<std::string> got;
    for (const auto& chunk : c.chunks)
      if (auto r = t.Feed(chunk)) got = r;
    EXPECT_EQ(got.value_or(""), c.title) << c.name;
    EXPECT_EQ(t.Done(), !c.title.empty()) << c.name;
  }
}

TEST(TypedTitle, OnlyTheFirstLineAndCutToLength) {
  FirstLineTitle t;
  ASSERT_EQ(t.Feed("primeira\r").value_or(""), "primeira");
  EXPECT_FALSE(t.Feed("segunda\r"));

  FirstLineTitle longer;
  std::string line;
  // "ç" takes two bytes, so a limit counted in bytes would keep half as many characters.
  for (size_t i = 0; i < kTitleChars + 10; ++i) line += "ç";
  auto got = longer.Feed(line + "\r");
  ASSERT_TRUE(got);
  std::string want;
  for (size_t i = 0; i < kTitleChars; ++i) want += "ç";
  // The ellipsis comes on top of the limit: a cut title has kTitleChars + 1 characters.
  EXPECT_EQ(*got, want + "…");
}
