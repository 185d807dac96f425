/*
 * Searches the transcripts of a run for secrets and turns each new one into a pending suggestion.
 * ScanRun and ScanProject first get the key from SecretScanKey, then ScanProjectWithKey walks the
 * project's sessions through one ProjectScan, page by page. Every match is reduced to a keyed
 * hash, and that hash decides whether it is new: first against this scan's own set, then against
 * the store's suppressions and pending suggestions. Results carry the number created even when an
 * error cut the scan short.
 */
#include "retro/secret_scan.h"

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <set>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "knowledge/service.h"
#include "retro/origin.h"
#include "secretscan/patterns.h"
#include "store/retro.h"
#include "store/secret_suppressions.h"
#include "store/sessions.h"
#include "store/store.h"
#include "store/suggestions.h"

namespace kelvra::retro {
namespace {

constexpr size_t kKeySize = 32;
constexpr std::string_view kType = "secret.detected";
constexpr std::string_view kCanceled = "varredura de segredos cancelada";

// The key's bytes, wiped when the scan is done with them.
struct KeyBytes {
  std::string bytes;
  // OPENSSL_cleanse is used because a compiler may drop an ordinary overwrite of memory that is
  // about to be freed.
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Error Canceled() { return Error(std::string(kCanceled), ErrorKind::Canceled); }

// The suggestion's payload: keys in sorted order, no white space.
std::string Payload(std::string_view hash, std::string_view masked, std::string_view name) {
  Json p = Json::object();
  p["hash"] = hash;
  p["masked"] = masked;
  p["mode"] = "value";
  p["name"] = name;
  return EncodeCompact(p);
}

// Proposes the values found in the events of one project's sessions, one
// session and one page of events at a time; `handled_` holds the hashes this
// scan already dealt with (never a raw value).
class ProjectScan {
 public:
  ProjectScan(store::Store& st, knowledge::Service& knowledge, std::string_view key, std::string_view project_id,
              int64_t page_size, std::stop_token stop)
      : store_(st), knowledge_(knowledge), key_(key), project_id_(project_id), page_size_(page_size), stop_(stop) {}

  Status Session(const std::string& session_id) {
    // A page shorter than page_size_ is the last one. With 256 per page, 600 events are read at
    // offsets 0, 256 and 512, where the 88 left end the loop; 512 events need a third, empty page
    // to end it.
    for (int64_t offset = 0;; offset += page_size_) {
      if (stop_.stop_requested()) return Fail(Canceled());
      auto page = store::ListTranscriptPage(store_, session_id, offset, page_size_);
      if (!page) return Fail(page.error());
      for (const auto& event : *page)
        if (auto st = Text(event.Content); !st) return st;
      if (static_cast<int64_t>(page->size()) < page_size_) return Ok();
    }
  }

  int64_t created() const { return created_; }

 private:
  Status Text(std::string_view text) {
    for (const auto& found : secretscan::FindSecrets(text)) {
      std::string_view value = text.substr(found.begin, found.end - found.begin);
      std::string hash = SecretHash(key_, value);
      // The hash is recorded before the store is asked, so a value repeated across the project's
      // sessions costs one round of lookups, whatever their answer was.
      if (!handled_.insert(hash).second) continue;
      if (store::IsSecretSuppressed(store_, hash)) continue;
      // Also covers other projects: handled_ lasts for one project, so a value already proposed
      // for an earlier project of the run is caught here while that suggestion is pending.
      auto pending = store::HasPendingSecretSuggestion(store_, hash);
      if (!pending) return Fail(pending.error());
      if (*pending) continue;
      // From here on only the masked form, the hash and the pattern's name are used; the title,
      // payload and evidence must not receive value itself.
      std::string masked = secretscan::MaskValue(value);
      store::Suggestion rec;
      rec.ProjectID = project_id_;
      rec.Type = kType;
      rec.Title = "Segredo detectado: " + std::string(found.name);
      rec.Payload = Payload(hash, masked, found.name);
      rec.Evidence = masked;
      rec.Origin = kRetroOrigin;
      if (auto created = knowledge_.suggestions().Create(std::move(rec)); !created) return Fail(created.error());
      created_++;
    }
    return Ok();
  }

  store::Store& store_;
  knowledge::Service& knowledge_;
  // A view, not a copy: the caller's key bytes must outlive the scan. ScanProject and ScanRun hold
  // them in a KeyBytes for that time.
  std::string_view key_;
  std::string project_id_;
  // Must be above zero, or the short-page test in Session could never end its loop. SecretScan's
  // constructor replaces other values with the default.
  int64_t page_size_;
  std::stop_token stop_;
  std::set<std::string> handled_;
  int64_t created_ = 0;
};

}  // namespace

Result<std::string> SecretScanKey(store::Store& st) {
  // Held from the read through the write, so two scans never store two keys.
  auto c = st.Acquire();
  std::string hex(TrimSpace(st.GetSetting(kSecretScanKeySetting, "")));
  if (!hex.empty()) {
    // 32 bytes need exactly 64 digits; text of another length is refused without being decoded.
    auto key = hex.size() == 2 * kKeySize ? HexDecode(hex) : std::nullopt;
    if (!key)
      return Fail(
          fmt::format("{} ilegível: a varredura de segredos foi recusada (outra chave faria voltar os "
                      "segredos já descartados)",
                      kSecretScanKeySetting));
    return *key;
  }
  // Reached only when the setting is absent or blank, so an existing key is not overwritten.
  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
    return Fail("chave da varredura de segredos: gerador aleatório falhou");
  std::string encoded = HexEncode(key);
  auto stored = st.SetSetting(kSecretScanKeySetting, encoded);
  // Wiped before the outcome of the write is looked at, so the failure path wipes it as well.
  OPENSSL_cleanse(encoded.data(), encoded.size());
  // A key that could not be stored is not handed out: hashes made with it would match nothing in a
  // later scan, which would draw another key.
  if (!stored) return Fail(Wrap(fmt::format("{}: não foi possível gravar", kSecretScanKeySetting), stored.error()));
  return key;
}

std::string SecretHash(std::string_view key, std::string_view value) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  // HMAC sets this to the digest's real length, 32 for SHA-256, so only that part of the larger
  // buffer is encoded.
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(value.data()),
       value.size(), digest, &size);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

SecretScanResult SecretScan::ScanProject(std::string_view run_id, std::string_view project_id, std::stop_token stop) {
  auto key = SecretScanKey(store_);
  if (!key) return {0, Fail(key.error())};
  KeyBytes held{std::move(*key)};
  return ScanProjectWithKey(held.bytes, run_id, project_id, stop);
}

SecretScanResult SecretScan::ScanRun(std::string_view run_id, std::stop_token stop) {
  auto key = SecretScanKey(store_);
  if (!key) return {0, Fail(key.error())};
  // One key serves every project of the run, so equal values get equal hashes across projects.
  KeyBytes held{std::move(*key)};
  auto projects = store::RunProjects(store_, run_id);
  if (!projects) return {0, Fail(projects.error())};
  SecretScanResult out;
  for (const auto& project_id : *projects) {
    if (stop.stop_requested()) {
      // An error from an earlier project is kept in preference to the cancellation.
      if (out.status) out.status = Fail(Canceled());
      return out;
    }
    auto one = ScanProjectWithKey(held.bytes, run_id, project_id, stop);
    // Added before the status is looked at, so a failed project's suggestions count too. If three
    // projects create 2, 1 and 3 and the second then fails, the result is 6 with the second one's
    // error.
    out.created += one.created;
    if (one.status) continue;
    Logf("retro: varredura de segredos do projeto {} falhou: {}", project_id, one.status.error().Text());
    if (out.status) out.status = one.status;
    // A cancellation inside a project ends the run's scan; other failures go on to the next
    // project.
    if (one.status.error().Is(ErrorKind::Canceled)) return out;
  }
  return out;
}

SecretScanResult SecretScan::ScanProjectWithKey(std::string_view key, std::string_view run_id,
                                                std::string_view project_id, std::stop_token stop) {
  SecretScanResult out;
  auto sessions = store::RunProjectSessions(store_, run_id, project_id);
  if (!sessions) return {0, Fail(sessions.error())};
  // One session at a time, one page of its events at a time.
  ProjectScan scan(store_, knowledge_, key, project_id, page_size_, stop);
  // All sessions share one ProjectScan, so a value seen in the first is not proposed again in the
  // second. The first failing session ends the project.
  for (const auto& session_id : *sessions) {
    out.status = scan.Session(session_id);
    if (!out.status) break;
  }
  // Taken after the loop on success and failure alike, since suggestions created before an error
  // stay.
  out.created = scan.created();
  if (out.created > 0)
    Logf("retro: varredura de segredos do projeto {}: sugestões criadas: {}", project_id, out.created);
  return out;
}

}  // namespace kelvra::retro
