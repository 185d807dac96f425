/*
 * Helpers for sources that keep the master key in an outside tool: they run the tool, read a key
 * from its output, draw new key bytes and word a failure.
 */
#include "vault/key_source.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/hex.h"
#include "core/text.h"
#include "vault/key_material.h"

namespace kelvra::vault::detail {

std::optional<std::string> ParseKeyHex(std::string_view output) {
  auto hex = TrimSpace(output);
  // 64 digits make 32 bytes; shorter or longer output is refused before any decoding.
  if (hex.size() != 2 * kMasterKeySize) return std::nullopt;
  return HexDecode(hex);
}

Result<std::string> RandomKeyBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return Fail("cofre: fonte de aleatoriedade falhou");
  return out;
}

std::string FailureText(const ProcessResult& r) {
  auto err = TrimSpace(r.Stderr);
  if (!err.empty()) return std::string(err);
  return r.status ? std::string() : r.status.error().Text();
}

ProcessResult RunTool(const std::string& program, std::vector<std::string> args, std::optional<std::string> input) {
  Command cmd;
  cmd.Path = program;
  cmd.Args = std::move(args);
  cmd.Stdin = std::move(input);
  auto res = RunProcess(cmd);
  // The input can carry the key in hex, as when the keychain source stores a new one, so this copy
  // is wiped once the tool has run.
  if (cmd.Stdin) OPENSSL_cleanse(cmd.Stdin->data(), cmd.Stdin->size());
  return res;
}

bool ExitedWith(const ProcessResult& r, int code) { return r.ExitCode == code; }

}  // namespace kelvra::vault::detail
