// Sessions that our own headless runs left in an agent CLI's store, by the
// id the CLI reported for the run, so that the import never takes them for
// the user's work.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace kelvra::store {

class Store;

// Records the CLI's session id of one of our runs; one already there is no error.
Status RememberHeadlessSession(Store& s, std::string_view adapter, std::string_view external_ref);
// A read failure counts as not ours.
bool IsHeadlessSession(const Store& s, std::string_view external_ref);
// Deletes the imported sessions that are our own runs (recorded ids), and
// those an import caught before the CLI had written anything of them (no
// events, no title, no folder); returns how many went.
Result<int64_t> RemoveOwnRunSessions(Store& s);

}  // namespace kelvra::store
