// The masker every route applies to text from transcripts before it is
// answered: the vault's stored values hidden, nothing hidden without a vault.
#pragma once

#include "core/text_masker.h"
#include "httpapi/server.h"
#include "secrets/service.h"

namespace kelvra::httpapi {

inline const TextMasker& OutgoingMasker(const Deps& d) { return secrets::MaskerOf(d.secrets); }

}  // namespace kelvra::httpapi
