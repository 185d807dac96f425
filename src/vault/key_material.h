// Shared by the key sources: the key's hex form, fresh random bytes and the
// text of a failed tool run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/process.h"

namespace kelvra::vault::detail {

inline constexpr size_t kMasterKeySize = 32;
// Where the OS key stores keep the master key.
inline constexpr const char* kKeyService = "kelvra-master-key";
inline constexpr const char* kKeyAccount = "kelvra";

// The key a tool printed: its output, trimmed, must be exactly 64 hex digits.
std::optional<std::string> ParseKeyHex(std::string_view output);
// `n` bytes from the system's secure random source.
Result<std::string> RandomKeyBytes(size_t n);
// Why a tool run failed: its trimmed standard error, else the process error.
std::string FailureText(const ProcessResult& r);
// Runs a key store's tool with `input` on its standard input (none: /dev/null).
ProcessResult RunTool(const std::string& program, std::vector<std::string> args,
                      std::optional<std::string> input = std::nullopt);
// True when the run ended with exit status `code` (and nothing else went wrong).
bool ExitedWith(const ProcessResult& r, int code);

}  // namespace kelvra::vault::detail
