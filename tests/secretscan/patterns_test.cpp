// Secret-looking values in free text and their masks.
#include "secretscan/patterns.h"

#include <gtest/gtest.h>

namespace kelvra::secretscan {
namespace {

TEST(SecretPatternsTest, FindsEachKindOnce) {
  const std::string bearer40 = "Abcdefghij0123456789Abcdefghij0123456789";
  struct Case {
    std::string text;
    std::vector<std::string> names;  // in text order
    std::vector<std::string> values;
  } cases[] = {
      {"export GH=ghp_0123456789abcdefXYZ", {"github_token"}, {"ghp_0123456789abcdefXYZ"}},
      {"OPENAI_API_KEY=sk-proj-abcdefghijklmnop12", {"openai_key"}, {"sk-proj-abcdefghijklmnop12"}},
      {"aws AKIAABCDEFGHIJKLMNOP fim", {"aws_access_key"}, {"AKIAABCDEFGHIJKLMNOP"}},
      {"stripe sk_live_abcdefghijklmnop1234", {"api_key"}, {"sk_live_abcdefghijklmnop1234"}},
      {"PASSWORD: hunter2", {"password"}, {"hunter2"}},
      {"Authorization: Bearer " + bearer40, {"bearer_token"}, {bearer40}},  // not also long_secret
      {"blob " + bearer40 + " fim", {"long_secret"}, {bearer40}},
      // Not secrets: commit ids, paths, short words.
      {"commit 0123456789abcdef0123456789abcdef01234567 feito", {}, {}},
      {"home/dev/projects/kelvra/src/components/Button/index", {}, {}},
      {"a senha do wifi", {}, {}},
  };
  for (const auto& tc : cases) {
    auto found = FindSecrets(tc.text);
    std::vector<std::string> names, values;
    for (const auto& m : found) {
      names.emplace_back(m.name);
      values.push_back(tc.text.substr(m.begin, m.end - m.begin));
    }
    EXPECT_EQ(names, tc.names) << tc.text;
    EXPECT_EQ(values, tc.values) << tc.text;
  }
}

TEST(SecretPatternsTest, MasksOnCharactersAndHidesShortValues) {
  struct Case {
    std::string value, mask;
  } cases[] = {
      {"hunter2", "****"},
      {"1234567890123456789", "****"},       // 19 characters
      {"12345678901234567890", "1234****"},  // 20
      {"çãõéíçãõéíçãõéíçãõéí", "çãõé****"},  // characters, not bytes
  };
  for (const auto& tc : cases) EXPECT_EQ(MaskValue(tc.value), tc.mask) << tc.value;
  EXPECT_EQ(MaskSecrets("use ghp_0123456789abcdefXYZ e password=abc"), "use ghp_**** e password=****");
}

TEST(SecretPatternsTest, MaskedHeadCutsWithoutLeavingPartOfAValue) {
  const std::string token = "ghp_abcdefghijklmnopqrstuvwxyz123456";
  std::string words, tail;
  for (int i = 0; i < 30; ++i) words += "ok ";
  for (int i = 0; i < 1250; ++i) tail += "fim ";
  // The cut at 100 bytes runs through the token: what is kept of it is masked.
  const std::string text = words + token + " " + tail;
  EXPECT_EQ(MaskedHead(text, 100), words + "ghp_**** f");
  EXPECT_EQ(MaskedHead("curto", 100), "curto");
}

}  // namespace
}  // namespace kelvra::secretscan
