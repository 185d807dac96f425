/*
 * Checks that wrapping an error joins the texts and keeps the kind, and that a Result holds either
 * a value or an error.
 */
#include "core/error.h"

#include <gtest/gtest.h>

using namespace kelvra;

TEST(Error, WrapPrintsChainAndIsLooksThrough) {
  Error inner = NoRowsError();
  Error outer = Wrap("summarizer falhou", Wrap("sessão", inner));
  EXPECT_EQ(outer.Text(), "summarizer falhou: sessão: sql: no rows in result set");
  EXPECT_TRUE(outer.Is(ErrorKind::NoRows));
  EXPECT_FALSE(outer.Is(ErrorKind::Canceled));
  // Message() gives the outermost text alone, while Text() joins the chain.
  EXPECT_EQ(outer.Message(), "summarizer falhou");
}

TEST(Error, ResultCarriesValueOrError) {
  Result<int> ok = 3;
  Result<int> bad = Fail("falhou", ErrorKind::Invalid);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrorKind::Invalid));
}
