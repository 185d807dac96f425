// Turning the candidates of a chat answer into pending suggestions of the
// review queue, with origin "chat".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chat/answer.h"
#include "chat/scope.h"

namespace kelvra::knowledge {
class Service;
}
namespace kelvra::store {
class Store;
}

namespace kelvra::chat {

inline constexpr std::string_view kChatOrigin = "chat";

// `answer` is the model's answer as read (not yet masked): each candidate is masked, takes the scope's project when it
// names none, and loses a skill id that names no skill (a correction of a missing skill is dropped); pipelines keep
// their steps of existing skills and need two. Suggestions that fail to be stored are logged and skipped. The ids,
// suggestions first, then pipelines.
std::vector<std::string> CreateSuggestions(store::Store& st, knowledge::Service& kb, const ParsedAnswer& answer,
                                           const Scope& scope);

}  // namespace kelvra::chat
