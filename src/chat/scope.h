// What a chat thread looks at: one project or all, some CLIs or all, a
// period. Stored on the thread as JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace kelvra::chat {

struct Scope {
  std::string project_id{};         // "" = every session
  std::string cluster{};            // kept for the page; retrieval does not use it
  int64_t window_days = 0;          // 0 = the whole history
  std::vector<std::string> clis{};  // adapter ids; empty = every CLI
};

// The stored text read leniently: blank or unreadable text is an empty
// scope, members of the wrong type are left at their default.
Scope ParseScope(std::string_view text);
// A request's scope: members of the wrong type are an error naming them.
Result<Scope> ScopeFromJson(const Json& j);
// {"project_id","cluster","window_days","clis"}
Json ToJson(const Scope& s);

// True when the scope takes every CLI or names this one (in any letter case).
bool MatchesCLI(const Scope& s, std::string_view adapter);

}  // namespace kelvra::chat
