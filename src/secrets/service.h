// The secrets service: every change to a secret (one store write, then its
// event), the audit trail, and the hand-out of values to agents under each
// secret's approval policy. Values never leave it except as the result of
// Fetch, and never reach a log, an event or an error text.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/secrets.h"
#include "vault/masker.h"
#include "vault/vault.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::bus {
class Bus;
}
namespace kelvra::knowledge {
class Service;
}

namespace kelvra::secrets {

inline constexpr const char* kNoVault = "cofre indisponível";
inline constexpr const char* kAuditFailed = "falha ao registrar auditoria";
inline constexpr const char* kUnknownApproval = "pedido de aprovação inexistente ou expirado";

struct NewSecret {
  std::string project_id;  // "" = global
  std::string name;
  std::string mode;  // "value" or "recipe"
  std::string value;
  std::string recipe;
  std::string policy;
  bool injectable = false;
};

// Who asks for a secret and where the lookup runs.
struct Access {
  // The session of a connection opened with a session's own token: it may
  // read only its own project's (and global) secrets, and only while active.
  std::string session_id;
  std::string project_id;  // the project asked for ("" = the session's, or global only)
  std::string name;
};

class Service {
 public:
  // vault may be null (no key source): values can be neither stored nor read.
  Service(store::Store* st, knowledge::Service* knowledge, bus::Bus* bus, std::unique_ptr<vault::Vault> vault,
          vault::VaultState state);

  const vault::VaultState& State() const { return state_; }
  // Hides every stored value in text that leaves the server (nothing
  // without a vault). Kept current with every change of a value.
  const TextMasker& Masker() const { return masker_; }
  bool HasVault() const { return vault_ != nullptr; }

  // Errors: Invalid (name, mode), Unavailable (a value without vault),
  // Conflict (name taken), NoRows (unknown project), or the store's.
  Result<store::Secret> Create(const NewSecret& in);
  // NoRows for an unknown id; Unavailable without vault.
  Status SetValue(const std::string& id, const std::string& value);
  Status SetRecipe(const std::string& id, const std::string& recipe);
  Status SetPolicy(const std::string& id, const std::string& policy, bool injectable);
  // Deleting an unknown id is no error.
  Status Delete(const std::string& id);
  // The project's switch for handing its injectable secrets to launched
  // agents. NoRows for an unknown project.
  Status SetInjection(const std::string& project_id, bool enabled);

  // The value (or recipe) for an agent, after the policy's approval; every
  // step audited. The error texts are the tool's answers.
  Result<std::string> Fetch(const Access& a, std::stop_token stop = {});

  std::vector<vault::ApprovalRequest> PendingApprovals() const;
  // The user's answer: true when it decided a pending request.
  bool Answer(const std::string& request_id, bool approve);
  // The approval wait of the setting `secret_approval_timeout_s` (120 s by default).
  std::chrono::milliseconds ApprovalTimeout() const;
  // An approval request as the browser sees it (list and event alike).
  Json ApprovalJson(const vault::ApprovalRequest& r) const;

 private:
  Status Audit(const store::SecretAudit& row);
  Result<bool> AskApproval(const Access& a, vault::ApprovalRequest req, std::stop_token stop);
  void LoadMasker();
  void AppendRecipeToMemory(const std::string& project_id, const std::string& name, const std::string& recipe);

  store::Store* store_;
  knowledge::Service* knowledge_;
  bus::Bus* bus_;
  std::unique_ptr<vault::Vault> vault_;
  vault::VaultState state_;
  vault::ValueMasker masker_;
};

// The masker of `s`, or one that hides nothing where there is no secrets
// service: what every way out of the server applies.
const TextMasker& MaskerOf(const Service* s);

}  // namespace kelvra::secrets
