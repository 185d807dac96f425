// Snippets: the window around the first match, folded white space, HTML
// escaping, and secrets masked even where a match falls inside one.
#include "search/snippet.h"

#include <gtest/gtest.h>

namespace kelvra::search {
namespace {

std::string M(const std::string& s) { return std::string(kMarkOpen) + s + std::string(kMarkClose); }

TEST(SnippetTest, Cases) {
  std::string long_before;
  for (int i = 0; i < 80; i++) long_before += "texto ";
  struct Case {
    std::string marked;
    std::string html;
    SnippetFormat format = SnippetFormat::Html;
  } cases[] = {
      {"linha 1\n\n  " + M("erro") + "\tfinal  ", "linha 1 <mark>erro</mark> final"},
      {"<b>" + M("x") + "</b> & \"q\"", "&lt;b&gt;<mark>x</mark>&lt;/b&gt; &amp; &quot;q&quot;"},
      {"a " + M("b") + " c", "a **b** c", SnippetFormat::Text},
      // A match far into a long text: the window starts a little before it, at a
      // word, the cut marked.
      {long_before + " começo do trecho " + M("alvo") + " fim",
       "…texto texto texto texto texto texto começo do trecho <mark>alvo</mark> fim"},
      // A token found inside a secret: the value is masked and nothing marked in it.
      {"token ghp_" + M("abcdefghijklmnopqrstuvwxyz") + " usado", "token ghp_**** usado"},
      {"senha password=" + M("hunter2") + " ok", "senha password=**** ok"},
      {"chave sk-proj" + M("ABCDEFGHIJKLMNOPQRSTUV") + " " + M("chave"), "chave sk-p**** <mark>chave</mark>"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(BuildSnippet(tc.marked, tc.format), tc.html) << tc.marked;
  }
}

TEST(SnippetTest, SecretCrossingTheScannedNeighbourhoodIsStillMasked) {
  // A 3,000-character key right before the match: only part of it lies near
  // the window, and that part is masked too.
  std::string key;
  for (int i = 0; i < 3000; i++) key += "AbCdEfGh12"[i % 10];
  std::string got = BuildSnippet("chave " + key + " " + M("usada") + " aqui");
  EXPECT_EQ(got.find("AbCdEfGh12AbCd"), std::string::npos) << got;
  EXPECT_NE(got.find("<mark>usada</mark> aqui"), std::string::npos) << got;
}

TEST(SnippetTest, LongTextIsCutOnCharacterBoundaries) {
  std::string text;
  for (int i = 0; i < 200; i++) text += "ação ";
  std::string got = BuildSnippet(M("início") + " " + text, SnippetFormat::Html, 50);
  EXPECT_EQ(got.rfind("<mark>início</mark>", 0), 0u);
  EXPECT_EQ(got.substr(got.size() - 3), "…");
  // Still valid UTF-8 all the way: every "ação" whole.
  EXPECT_EQ(got.find("a\xC3 "), std::string::npos);
  EXPECT_LE(got.size(), 50u * 2 + 40);
}

}  // namespace
}  // namespace kelvra::search
