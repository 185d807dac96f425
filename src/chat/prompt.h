// The chat's prompt: fixed instructions, the conversation so far, the new
// message and the retrieved transcripts, all within one byte budget.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chat/retrieval.h"
#include "core/error.h"
#include "store/chat.h"

namespace kelvra::chat {

struct Prompt {
  std::string text{};
  std::vector<SessionRef> used{};  // the sources whose transcript went in (whole or cut)
  size_t history_kept = 0;         // messages of the conversation that went in
};

// In this order: the instructions; the newest messages of the conversation
// that fit (answered ones only, whole messages, at most half of the room
// left when there are transcripts to send); the new message; then the
// transcripts in the order given, the last one that does not fit whole cut
// to the room left. A message that alone does not fit is an Invalid error.
// Whether a message fits a prompt of `budget` bytes at all (with nothing
// else but the fixed texts); an Invalid error saying the limit when not.
Status CheckFits(std::string_view text, size_t budget);

Result<Prompt> BuildPrompt(const std::vector<store::ChatMessage>& history, const std::vector<Retrieved>& found,
                           std::string_view text, size_t budget);

}  // namespace kelvra::chat
