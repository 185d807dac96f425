// The vault's value masker: every stored value hidden in outgoing text.
#include "vault/masker.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelvra::vault {
namespace {

struct Value {
  std::string id, name, value;
};

struct Case {
  std::string what;
  std::vector<Value> values;
  std::string text;
  std::string masked;
};

TEST(ValueMasker, MasksEveryOccurrence) {
  const std::vector<Case> cases = {
      {"nothing kept", {}, "token sk-12345678 aqui", "token sk-12345678 aqui"},
      {"middle", {{"1", "API", "sk-12345678"}}, "token sk-12345678 aqui", "token [segredo API] aqui"},
      {"start and end", {{"1", "API", "sk-12345678"}}, "sk-12345678 e sk-12345678", "[segredo API] e [segredo API]"},
      {"whole text", {{"1", "API", "sk-12345678"}}, "sk-12345678", "[segredo API]"},
      {"back to back", {{"1", "API", "sk-12345678"}}, "sk-12345678sk-12345678", "[segredo API][segredo API]"},
      {"multibyte around", {{"1", "API", "sk-12345678"}}, "ação→sk-12345678ção é", "ação→[segredo API]ção é"},
      {"multibyte value", {{"1", "SENHA", "pässwörd-çé"}}, "a pässwörd-çé b", "a [segredo SENHA] b"},
      {"short value not kept", {{"1", "PIN", "1234567"}}, "pin 1234567", "pin 1234567"},
      {"eight code points, fewer bytes not needed", {{"1", "PIN", "çãõéíóúâ"}}, "x çãõéíóúâ", "x [segredo PIN]"},
      {"partial value left alone", {{"1", "API", "sk-12345678"}}, "sk-1234567 sk-12345679", "sk-1234567 sk-12345679"},
      {"value inside another",
       {{"1", "CURTO", "abcdefgh"}, {"2", "LONGO", "xxabcdefghyy"}},
       "1 xxabcdefghyy 2 abcdefgh",
       "1 [segredo LONGO] 2 [segredo CURTO]"},
      {"overlapping values",
       {{"1", "A", "aaaa1111bbbb"}, {"2", "B", "1111bbbb2222"}},
       "-aaaa1111bbbb2222-",
       "-[segredo A, B]-"},
      {"inner occurrence seen before the longer one",
       {{"1", "B", "bcdefghi"}, {"2", "A", "abcdefghij"}},
       "abcdefghij",
       "[segredo A]"},
      {"a long value spans two runs",
       {{"1", "X", "11111111"}, {"2", "Y", "22222222"}, {"3", "Z", "911111111-22222222"}},
       "911111111-22222222 e 11111111",
       "[segredo Z] e [segredo X]"},
      {"same value in two secrets",
       {{"1", "A", "mesmo-valor"}, {"2", "A", "mesmo-valor"}},
       "é mesmo-valor",
       "é [segredo A]"},
      {"near miss resumes at the right place", {{"1", "A", "abcabcabd"}}, "abcabcabcabd", "abc[segredo A]"},
  };
  for (const auto& c : cases) {
    ValueMasker m;
    for (const auto& v : c.values) m.Set(v.id, v.name, v.value);
    EXPECT_EQ(m.Mask(c.text), c.masked) << c.what;
  }
}

TEST(ValueMasker, UpdateAndRemovalChangeWhatIsMasked) {
  ValueMasker m;
  m.Set("1", "API", "valor-antigo-1");
  m.Set("2", "DB", "senha-do-banco");
  EXPECT_EQ(m.Count(), 2u);
  m.Set("1", "API", "valor-novo-123");
  EXPECT_EQ(m.Mask("valor-antigo-1 valor-novo-123"), "valor-antigo-1 [segredo API]");
  m.Remove("1");
  EXPECT_EQ(m.Count(), 1u);
  EXPECT_EQ(m.Mask("valor-novo-123 senha-do-banco"), "valor-novo-123 [segredo DB]");
  m.Set("2", "DB", "curta");  // too short: forgotten
  EXPECT_EQ(m.Count(), 0u);
  EXPECT_EQ(m.Mask("senha-do-banco curta"), "senha-do-banco curta");
  m.Set("3", "C", "outro-valor-9");
  m.Clear();
  EXPECT_EQ(m.Mask("outro-valor-9"), "outro-valor-9");
}

TEST(ValueMasker, ManyValuesInALargeText) {
  ValueMasker m;
  const int n = 2000;
  std::vector<std::string> ids, names, values;
  for (int i = 0; i < n; i++) {
    ids.push_back(std::to_string(i));
    names.push_back("S" + std::to_string(i));
    values.push_back("segredo-" + std::to_string(1000000 + i));
  }
  std::vector<ValueMasker::Value> load;
  for (int i = 0; i < n; i++) load.push_back({ids[i], names[i], values[i]});
  m.Load(load);
  EXPECT_EQ(m.Count(), static_cast<size_t>(n));
  std::string text, want;
  for (int i = 0; i < 20000; i++) {
    const int k = (i * 7919) % n;
    text += "linha " + std::to_string(i) + " segredo-" + std::to_string(1000000 + k) + " segredo-99\n";
    want += "linha " + std::to_string(i) + " [segredo S" + std::to_string(k) + "] segredo-99\n";
  }
  EXPECT_EQ(m.Mask(text), want);
}

TEST(ValueMasker, MasksWhileValuesChange) {
  ValueMasker m;
  m.Set("fixo", "FIXO", "valor-fixo-123");
  std::jthread writer([&m] {
    for (int i = 0; i < 200; i++) m.Set("v", "V", "valor-" + std::to_string(10000000 + i));
  });
  for (int i = 0; i < 200; i++) EXPECT_EQ(m.Mask("a valor-fixo-123 b"), "a [segredo FIXO] b");
}

TEST(LockedArena, WipesAndGivesBackItsPages) {
  LockedArena a(100);
  ASSERT_NE(a.data(), nullptr);
  EXPECT_EQ(a.size(), 100u);
  std::fill(a.data(), a.data() + a.size(), 'x');
  a.Wipe();
  EXPECT_EQ(std::count(a.data(), a.data() + a.size(), '\0'), 100);
  LockedArena b = std::move(a);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.size(), 100u);
  std::string s = "segredo";
  WipeString(s);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace kelvra::vault
