// The vault's cipher: AES-256-GCM under the 32-byte master key. A stored
// value is the 12-byte random nonce, the ciphertext and the 16-byte tag.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvra::vault {

class Cipher {
 public:
  // The key must be exactly 32 bytes ("chave-mestra deve ter 32 bytes, tem %d").
  static Result<Cipher> New(std::string_view key);
  // Safe to call from any thread.
  Result<std::string> Encrypt(std::string_view plaintext) const;
  // "ciphertext curto demais" under 12 bytes; a wrong key or altered bytes fail authentication.
  Result<std::string> Decrypt(std::string_view ciphertext) const;

 private:
  explicit Cipher(std::string key) : key_(std::make_shared<const std::string>(std::move(key))) {}
  // The key held by a pointer that wipes it when the last copy goes.
  explicit Cipher(std::shared_ptr<const std::string> key) : key_(std::move(key)) {}
  std::shared_ptr<const std::string> key_;
};

}  // namespace kelvra::vault
