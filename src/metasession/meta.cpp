/*
 * Tells the system's own prompts from user text by searching its beginning, past any leading
 * context block, for one of the fixed openings.
 */
#include "metasession/meta.h"

#include "core/text.h"

namespace kelvra::metasession {

namespace {
constexpr std::string_view kContextOpen = "<session_context>";
constexpr std::string_view kContextClose = "</session_context>";
constexpr std::string_view kOpenings[] = {kDistillOpening, kClusterOpening, kHandoffOpening, kChatOpening,
                                          kSynthOpening};
}  // namespace

std::string_view SkipSessionContext(std::string_view text) {
  std::string_view rest = TrimSpace(text);
  if (rest.substr(0, kContextOpen.size()) != kContextOpen) return text;
  size_t close = rest.find(kContextClose);
  // An unclosed block is not skipped; the original text comes back untrimmed.
  if (close == std::string_view::npos) return text;
  return TrimSpace(rest.substr(close + kContextClose.size()));
}

bool IsKelvraMeta(std::string_view text) {
  // An opening must lie wholly within these bytes: one starting at byte 990 is missed.
  std::string_view head = SkipSessionContext(text).substr(0, kMetaWindow);
  for (auto opening : kOpenings)
    if (head.find(opening) != std::string_view::npos) return true;
  return false;
}

}  // namespace kelvra::metasession
