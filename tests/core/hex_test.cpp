// Hex text of bytes: keys, salts and tokens.
#include "core/hex.h"

#include <gtest/gtest.h>

using namespace kelvra;

TEST(Hex, RoundTripAndRefusals) {
  // The length is given because the first byte is zero, where a C string would end.
  const std::string bytes("\x00\x01\x7f\x80\xfe\xff", 6);
  EXPECT_EQ(HexEncode(bytes), "00017f80feff");
  // Upper case decodes too, though encoding gives lower.
  EXPECT_EQ(HexDecode("00017F80FEFF"), bytes);
  EXPECT_EQ(HexDecode(""), std::string());
  for (const char* bad : {"0", "abc", "zz", "0g", " 00", "00\n"}) EXPECT_FALSE(HexDecode(bad)) << '"' << bad << '"';
}
