// Secrets (a value kept only as the vault's ciphertext, or a recipe telling
// the agent how to get it), their audit trail, per project or global.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::store {

class Store;

struct Secret {
  std::string ID;
  std::string ProjectID;  // "" for a global secret
  std::string Name;
  std::string Mode;    // "value" or "recipe"
  std::string Recipe;  // "" when none
  std::string Policy;  // "always", "per_session" or "per_access"
  bool Injectable = false;
  bool HasValue = false;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  std::optional<int64_t> LastUsedAt;  // the newest 'granted' audit row
};

struct SecretAudit {
  int64_t ID = 0;
  std::optional<std::string> SecretID;
  std::string SecretName;
  std::optional<std::string> SessionID;
  std::optional<std::string> ProjectID;  // the project the lookup ran in
  std::string Action;                    // requested, granted, denied, expired
  std::string Detail;
  int64_t CreatedAt = 0;
};

// Fills ID and the times; an empty policy becomes "per_access". The name is
// checked and inserted under one hold of the connection, so of two creations
// of one name exactly one succeeds; the other fails with kind Conflict. An
// unknown project fails with NoRows.
Result<Secret> CreateSecret(Store& s, Secret rec, std::string_view ciphertext);
Result<Secret> GetSecret(const Store& s, std::string_view id);
// The project's secrets, or the global ones for ""; by name.
Result<std::vector<Secret>> ListSecrets(const Store& s, std::string_view project_id);
// The project's secret of that name, else the global one; NoRows when neither.
Result<Secret> ResolveSecret(const Store& s, std::string_view project_id, std::string_view name);
// "" when none is stored; NoRows for an unknown id.
Result<std::string> SecretCiphertext(const Store& s, std::string_view id);
// Any one stored ciphertext (to verify the vault's key), or none.
Result<std::optional<std::string>> AnySecretCiphertext(const Store& s);
// The updates fail with NoRows for an unknown id.
Status UpdateSecretValue(Store& s, std::string_view id, std::string_view ciphertext);
Status UpdateSecretRecipe(Store& s, std::string_view id, std::string_view recipe);
Status UpdateSecretPolicy(Store& s, std::string_view id, std::string_view policy, bool injectable);
// Returns the deleted record (NoRows when there was none); its audit rows stay.
Result<Secret> DeleteSecret(Store& s, std::string_view id);

Status AuditSecret(Store& s, const SecretAudit& row);
// Whether the session holds a 'granted' row for the secret; a read failure is false.
bool HasSessionGrant(const Store& s, std::string_view session_id, std::string_view secret_id);
// Newest first. For a project: the rows of lookups that ran in it; with
// `all`, every row.
Result<std::vector<SecretAudit>> ListSecretAudit(const Store& s, std::string_view project_id, int64_t limit,
                                                 int64_t offset);
Result<std::vector<SecretAudit>> ListAllSecretAudit(const Store& s, int64_t limit, int64_t offset);

}  // namespace kelvra::store
