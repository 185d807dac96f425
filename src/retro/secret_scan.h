// The secret scan of a retrospective run: looks through the transcripts of a
// run's projects for values that look like credentials and proposes each
// distinct value, masked, as a pending secret.detected suggestion. The raw
// value never leaves the scan: suggestions carry its name, its masked form and
// a keyed hash that identifies it for suppression and deduplication.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::knowledge {
class Service;
}

namespace kelvra::retro {

// The setting holding the install's hash key (64 hex digits, 32 bytes).
inline constexpr std::string_view kSecretScanKeySetting = "secret_scan_key";

// The install's hash key (raw bytes). Created and stored when absent; one
// that is present but unreadable is an error and is never replaced, or every
// earlier suppression would stop matching.
Result<std::string> SecretScanKey(store::Store& st);

// HMAC-SHA-256 of the value under the key, as 64 lower-case hex digits.
// Keyed, so the hash of a short value cannot be reversed by trying values.
std::string SecretHash(std::string_view key, std::string_view value);

// How far a scan got: the suggestions it created and the error that stopped
// it (those created before the error stay).
struct SecretScanResult {
  int64_t created = 0;
  Status status;
};

class SecretScan {
 public:
  // Transcript events read per query; a whole session is never held at once.
  static constexpr int64_t kDefaultPageSize = 256;

  SecretScan(store::Store& st, knowledge::Service& knowledge, int64_t page_size = kDefaultPageSize)
      : store_(st), knowledge_(knowledge), page_size_(page_size > 0 ? page_size : kDefaultPageSize) {}

  // Every transcript event of the run's sessions of the project, one session
  // and one page of events at a time. A value is proposed once: not again in
  // this scan, not while a pending suggestion anywhere carries its hash, never
  // once its hash is suppressed.
  SecretScanResult ScanProject(std::string_view run_id, std::string_view project_id, std::stop_token stop = {});
  // Every project of the run, each once. A project whose scan fails keeps
  // what it created and the next one is scanned; the first error is reported.
  // Cancellation stops it.
  SecretScanResult ScanRun(std::string_view run_id, std::stop_token stop = {});

 private:
  SecretScanResult ScanProjectWithKey(std::string_view key, std::string_view run_id, std::string_view project_id,
                                      std::stop_token stop);

  store::Store& store_;
  knowledge::Service& knowledge_;
  int64_t page_size_;
};

}  // namespace kelvra::retro
