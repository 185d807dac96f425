#include "core/quote.h"

#include <gtest/gtest.h>

TEST(Quote, EscapesLikeAMessageQuote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", R"("abc")"},         {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"}, {"l1\nl2\tx\r", R"("l1\nl2\tx\r")"},
      {"ção", "\"ção\""},          {std::string("\x01", 1), R"("\x01")"},
      {"a\xff", R"("a\xff")"},     {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xc2\xa0", R"("\u00a0")"},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvra::Quote(c.in), c.want) << c.in;
}
