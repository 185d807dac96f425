// The last part of a launched session's terminal output, kept in a file of
// the data directory after its program ended, so an ended (or failed)
// session still shows what it printed. It goes with the session's transcript
// (retention) and with the session itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvra::store {

class Store;

inline constexpr size_t kSessionOutputBytes = 65536;

// <data dir>/session-output/<id>.log; "" when the store has no data
// directory or the id is not a plain record id.
std::string SessionOutputPath(const Store& s, std::string_view id);
// Keeps the last kSessionOutputBytes of `output` (cut at a character
// boundary), readable by the owner only. Without a data directory it keeps nothing.
Status SaveSessionOutput(Store& s, std::string_view id, std::string_view output);
// The kept output; nullopt when there is none.
std::optional<std::string> LoadSessionOutput(const Store& s, std::string_view id);
// Removing what is not there is no error.
void RemoveSessionOutput(Store& s, std::string_view id);

}  // namespace kelvra::store
