// Secret values the user said are not secrets: the hash of each, so the
// secret scan never proposes the same value again.
#pragma once

#include <string_view>

#include "core/error.h"

namespace kelvra::store {

class Store;

// Records the hash (HMAC-SHA-256 hex of the value under the install's key); one
// already there is no error.
Status SuppressSecret(Store& s, std::string_view hash);
// A read failure counts as not suppressed.
bool IsSecretSuppressed(const Store& s, std::string_view hash);

}  // namespace kelvra::store
