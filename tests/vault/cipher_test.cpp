// The vault's cipher: AES-256-GCM with a random nonce and the tag appended.
#include "vault/cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelvra::vault {
namespace {

const std::string kKey(32, 'k');

Cipher MustCipher(const std::string& key = kKey) {
  auto c = Cipher::New(key);
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  return std::move(*c);
}

TEST(Cipher, RoundTripsAnyText) {
  auto c = MustCipher();
  for (std::string plain :
       {std::string(), std::string("sk-ant-api03-abc"), std::string("ação\0binário", 13), std::string(100000, 'x')}) {
    auto sealed = c.Encrypt(plain);
    ASSERT_TRUE(sealed) << sealed.error().Text();
    EXPECT_EQ(sealed->size(), plain.size() + 28) << "nonce (12) + text + tag (16)";
    auto opened = c.Decrypt(*sealed);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(*opened, plain);
  }
}

TEST(Cipher, SameTextTwiceGivesDifferentCiphertexts) {
  auto c = MustCipher();
  auto a = c.Encrypt("segredo"), b = c.Encrypt("segredo");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->substr(0, 12), b->substr(0, 12)) << "the nonce must be fresh every time";
  EXPECT_NE(*a, *b);
}

TEST(Cipher, KeyMustHave32Bytes) {
  for (size_t n : {0, 16, 31, 33, 64}) {
    auto c = Cipher::New(std::string(n, 'k'));
    ASSERT_FALSE(c) << n;
    EXPECT_EQ(c.error().Text(), "chave-mestra deve ter 32 bytes, tem " + std::to_string(n));
  }
}

TEST(Cipher, RefusesShortCiphertext) {
  auto c = MustCipher();
  auto r = c.Decrypt(std::string(11, 'n'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "ciphertext curto demais");
  // A nonce without a whole tag cannot be authenticated either.
  r = c.Decrypt(std::string(20, 'n'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "falha de autenticação: chave errada ou dado alterado");
}

TEST(Cipher, AnyAlteredByteFailsAuthentication) {
  auto c = MustCipher();
  auto sealed = c.Encrypt("token-de-acesso");  // 15 bytes: 12 nonce, 15 body, 16 tag
  ASSERT_TRUE(sealed);
  struct Case {
    const char* where;
    size_t pos;
  } cases[] = {{"nonce first byte", 0}, {"nonce last byte", 11}, {"body first byte", 12},
               {"body last byte", 26},  {"tag first byte", 27},  {"tag last byte", 42}};
  ASSERT_EQ(sealed->size(), 43u);
  for (const auto& tc : cases) {
    std::string bad = *sealed;
    bad[tc.pos] ^= 0x01;
    auto r = c.Decrypt(bad);
    ASSERT_FALSE(r) << tc.where;
    EXPECT_EQ(r.error().Text(), "falha de autenticação: chave errada ou dado alterado") << tc.where;
  }
  // Cut or extended texts fail too.
  EXPECT_FALSE(c.Decrypt(sealed->substr(0, sealed->size() - 1)));
  EXPECT_FALSE(c.Decrypt(*sealed + "x"));
}

TEST(Cipher, WrongKeyFailsAuthentication) {
  auto sealed = MustCipher().Encrypt("valor");
  ASSERT_TRUE(sealed);
  std::string other = kKey;
  other[31] = 'K';
  auto r = MustCipher(other).Decrypt(*sealed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "falha de autenticação: chave errada ou dado alterado");
}

TEST(Cipher, CopiesShareTheKeyAfterTheOriginalIsGone) {
  std::optional<Cipher> copy;
  std::string sealed;
  {
    auto c = MustCipher();
    sealed = *c.Encrypt("valor");
    copy.emplace(c);
  }
  auto opened = copy->Decrypt(sealed);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(*opened, "valor");
}

// One cipher shared by many threads, as the server's request threads share it.
TEST(Cipher, SharedAcrossThreads) {
  auto c = MustCipher();
  std::vector<int> failures(4, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 300; ++i) {
          std::string plain = "valor " + std::to_string(t) + "/" + std::to_string(i);
          auto sealed = c.Encrypt(plain);
          auto opened = sealed ? c.Decrypt(*sealed) : Result<std::string>(Fail("cifrar falhou"));
          if (!opened || *opened != plain) ++failures[t];
        }
      });
    }
  }
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kelvra::vault
