// The similarity that tells near-duplicate titles and skill names apart:
// accents, letter case, punctuation and stop words never make a difference.
#include "distill/similarity.h"

#include <gtest/gtest.h>

using namespace kelvra::distill;

TEST(Similarity, NormalisationStripsAccentsCaseAndPunctuation) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  Olá, Mundo!! ", "ola mundo"},
      {"AÇÃO—ação", "acao acao"},
      {"deploy-api_v2.0", "deploy api v2 0"},
      {"tab\tand\nnew", "tab and new"},
      {"Über Straße", "uber straße"},
      {"a\xff"
       "b",
       "a b"},  // a byte that is no UTF-8 separates words
      {"...", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeForSimilarity(c.in), c.want) << c.in;
}

TEST(Similarity, JaccardOfWordsWithoutStopWords) {
  struct Case {
    const char* a;
    const char* b;
    double want;
    bool duplicate;
  } cases[] = {
      {"Configurar o Banco de Dados", "configurar banco dados", 1.0, true},
      {"Implantação da API!", "implantacao api", 1.0, true},
      {"Deploy the API to production", "deploy API production", 1.0, true},
      {"rodar testes lentos", "Rodar (testes) LENTOS.", 1.0, true},
      // exactly the threshold counts as a duplicate
      {"alfa beta gama delta", "alfa beta gama epsilon", 0.6, true},
      {"alfa beta", "alfa gama", 1.0 / 3, false},
      {"passo 1", "passo 2", 1.0 / 3, false},
      {"migrar banco", "escrever docs", 0, false},
      // repeated words count once
      {"teste teste teste", "teste", 1.0, true},
      // only stop words: nothing to compare
      {"de para com o a", "de para com o a", 0, false},
      {"the of and", "banco", 0, false},
      {"", "", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Similarity(c.a, c.b), c.want) << c.a << " ~ " << c.b;
    EXPECT_DOUBLE_EQ(Similarity(c.b, c.a), c.want) << "not symmetric: " << c.a << " ~ " << c.b;
    EXPECT_EQ(IsDuplicate(c.a, c.b), c.duplicate) << c.a << " ~ " << c.b;
  }
}
