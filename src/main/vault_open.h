// Opening the secrets vault at start: the key source this machine offers,
// and the master password taken out of the environment so that no child
// process (agents, headless runs) ever inherits it.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "vault/vault.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::main {

// Reads KELVRA_MASTER_PASSWORD, overwrites its value where the process's
// environment keeps it and removes it. Call before any thread exists.
std::string TakeMasterPassword();

struct OpenedVault {
  std::unique_ptr<vault::Vault> vault;  // null when unavailable
  vault::VaultState state;
};

// A failure with a master password given is an error (a wrong password must
// stop the start); without one the vault is simply unavailable, with its reason.
// The password is wiped from `password` before returning.
Result<OpenedVault> OpenVault(store::Store& st, std::string& password);

}  // namespace kelvra::main
