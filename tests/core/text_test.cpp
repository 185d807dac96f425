// Case folding of ASCII text (header names, CLI identifiers).
#include "core/text.h"

#include <gtest/gtest.h>

using namespace kelvra;

TEST(Text, AsciiCaseFolding) {
  EXPECT_EQ(LowerAscii("Content-Type: É ÇA"), "content-type: É Ça");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Codex", "codex", true}, {"CONTENT-TYPE", "content-type", true}, {"codex", "codexx", false},
      {"É", "é", false},  // only ASCII letters fold
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
}
