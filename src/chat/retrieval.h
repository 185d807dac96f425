// Finding the past sessions a chat message is about: the scope's sessions,
// newest first, scored by the message's words, keeping the best twelve.
#pragma once

#include <cstdint>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "chat/scope.h"
#include "core/error.h"
#include "core/json.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::chat {

// A session an answer drew on, as the thread shows it.
struct SessionRef {
  std::string session_id{};
  std::string project_id{};
  std::string adapter{};
  std::string title{};  // secrets masked
  int64_t score = 0;
};
Json ToJson(const SessionRef& r);
Json ToJson(const std::vector<SessionRef>& refs);

struct Retrieved {
  SessionRef ref{};
  std::string transcript{};  // rendered, secrets masked, at most kSourceBytes
};

inline constexpr size_t kMaxSources = 12;
inline constexpr size_t kSourceBytes = 12000;

// Lower-cased ASCII words of three or more letters and digits (any other
// character, accented letters too, separates words).
std::set<std::string> Tokenize(std::string_view text);
// 1 when there are no terms; else 3 for each term found in `lower_body`.
int64_t RelevanceScore(std::string_view lower_body, const std::set<std::string>& terms);

// The best sessions for `text`: highest score first, newest first among
// equals; the five newest get a bonus of 5 down to 1. One session's
// transcript is read at a time and only the current best twelve are kept;
// with no words to look for, the newest sessions are the best and the
// search ends as soon as twelve are found. Sessions of the system's own
// headless prompts are never taken.
Result<std::vector<Retrieved>> Retrieve(store::Store& st, const Scope& scope, std::string_view text,
                                        std::stop_token stop = {});

}  // namespace kelvra::chat
