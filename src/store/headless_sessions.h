// Sessions that our own headless runs left in an agent CLI's store, by the
// id the CLI reported for the run, so that the import never takes them for
// the user's work.
#pragma once

#include <string_view>

#include "core/error.h"

namespace kelvra::store {

class Store;

// Records the CLI's session id of one of our runs; one already there is no error.
Status RememberHeadlessSession(Store& s, std::string_view adapter, std::string_view external_ref);
// A read failure counts as not ours.
bool IsHeadlessSession(Store& s, std::string_view external_ref);

}  // namespace kelvra::store
