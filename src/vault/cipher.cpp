/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL's EVP calls. Encrypt writes
 * nonce, ciphertext and tag into one buffer, and Decrypt splits that same layout and returns
 * plaintext only once the tag has matched. Copies of a Cipher share one read-only key, and each
 * call makes its own context.
 */
#include "vault/cipher.h"

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kelvra::vault {

namespace {
constexpr size_t kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One context per call: OpenSSL contexts are not shared between threads.
Result<CtxPtr> NewContext() {
  CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return Fail("cifra: EVP_CIPHER_CTX_new falhou");
  return ctx;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// Chosen for a non-const string, where OpenSSL writes; the const key and the views take the
// read-only overload above.
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
}  // namespace

Result<Cipher> Cipher::New(std::string_view key) {
  if (key.size() != kKeySize) return Fail(fmt::format("chave-mestra deve ter 32 bytes, tem {}", key.size()));
  // The string itself is created non-const, so the deleter may cast const away to wipe it before
  // freeing it.
  std::shared_ptr<const std::string> held(new std::string(key), [](const std::string* k) {
    OPENSSL_cleanse(const_cast<char*>(k->data()), k->size());
    delete k;
  });
  return Cipher(std::move(held));
}

Result<std::string> Cipher::Encrypt(std::string_view plaintext) const {
  auto ctx = NewContext();
  if (!ctx) return Fail(ctx.error());
  // Sized for the whole stored value: 5 bytes of plaintext give 12 + 5 + 16 = 33, with the body at
  // offset 12 and the tag at 29.
  std::string out(kNonceSize + plaintext.size() + kTagSize, '\0');
  unsigned char* nonce = Bytes(out);
  // Each call draws a new nonce, since GCM loses its secrecy and authentication when a nonce
  // repeats under the same key.
  if (RAND_bytes(nonce, kNonceSize) != 1) return Fail("cifra: RAND_bytes falhou");
  unsigned char* body = nonce + kNonceSize;
  int len = 0, tail = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce set. The tag exists only after the final step.
  if (EVP_EncryptInit_ex(ctx->get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx->get(), nullptr, nullptr, Bytes(*key_), nonce) != 1 ||
      EVP_EncryptUpdate(ctx->get(), body, &len, Bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx->get(), body + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plaintext.size()) != 1) {
    return Fail("cifra: AES-256-GCM falhou ao cifrar");
  }
  return out;
}

Result<std::string> Cipher::Decrypt(std::string_view ciphertext) const {
  if (ciphertext.size() < static_cast<size_t>(kNonceSize)) return Fail("ciphertext curto demais");
  // A text with the nonce but no whole tag cannot authenticate.
  if (ciphertext.size() < static_cast<size_t>(kNonceSize + kTagSize))
    return Fail("falha de autenticação: chave errada ou dado alterado");
  auto ctx = NewContext();
  if (!ctx) return Fail(ctx.error());
  const unsigned char* nonce = Bytes(ciphertext);
  // Cannot wrap, as the size was checked above. A 28-byte input leaves 0 here and decrypts to an
  // empty string if its tag matches.
  size_t body_size = ciphertext.size() - kNonceSize - kTagSize;
  const unsigned char* body = nonce + kNonceSize;
  // The tag is handed to OpenSSL through a non-const pointer.
  std::string tag(ciphertext.substr(kNonceSize + body_size));
  std::string out(body_size, '\0');
  int len = 0, tail = 0;
  // DecryptUpdate already writes plaintext, but nothing vouches for it yet; the expected tag must
  // be set before the final step, which compares it.
  if (EVP_DecryptInit_ex(ctx->get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx->get(), nullptr, nullptr, Bytes(*key_), nonce) != 1 ||
      EVP_DecryptUpdate(ctx->get(), Bytes(out), &len, body, static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    return Fail("cifra: AES-256-GCM falhou ao decifrar");
  }
  if (EVP_DecryptFinal_ex(ctx->get(), Bytes(out) + len, &tail) != 1) {
    // The tag did not match, so the unauthenticated plaintext is wiped before the buffer is freed.
    OPENSSL_cleanse(out.data(), out.size());
    return Fail("falha de autenticação: chave errada ou dado alterado");
  }
  return out;
}

}  // namespace kelvra::vault
