// The distillation prompt: fixed instructions, the known skills and pending
// suggestions, the transcripts (cut to size) and the answer format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/sessions.h"
#include "store/skills.h"
#include "store/suggestions.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::distill {

// The byte budget of every prompt sent to a headless CLI (the setting
// distill_prompt_kib, in KiB).
size_t PromptBudgetBytes(store::Store& st);

inline constexpr std::string_view kCutMarker = "\n...[truncado]...\n";
// A rendered transcript longer than this keeps kTranscriptKeep bytes of each end.
inline constexpr size_t kTranscriptMax = 12000;
inline constexpr size_t kTranscriptKeep = 6000;

// One line per message: the role in upper case, ": ", the content. A tool
// call is "FERRAMENTA <tool>: <input, cut>", a failed result "FALHA <tool>:
// <head of the result>"; results that succeeded and reasoning are left out.
std::string RenderTranscript(const std::vector<store::TranscriptEvent>& events);
// The first `keep` bytes, the marker and the last `keep` bytes (both cuts on
// character boundaries); the text itself when it is not longer than 2*keep.
std::string CutMiddle(std::string_view text, size_t keep);
// The usual cut: over kTranscriptMax bytes, kTranscriptKeep from each end.
std::string CutTranscript(std::string_view rendered);
// At most `max` bytes: half of the room (less the marker) from each end.
std::string FitTranscript(std::string_view text, size_t max);

std::string SessionHeader(std::string_view session_id, std::string_view project_id);

// The listed skills and pending suggestions, whole lines only, together at
// most `cap` bytes: each list gets half of the cap and what the other does not
// need; the lines that do not fit are dropped from the end of their list.
struct Listing {
  std::string skills{};
  std::string suggestions{};
  size_t Size() const { return skills.size() + suggestions.size(); }
};
Listing BuildListing(const std::vector<store::Skill>& skills, const std::vector<store::Suggestion>& pending,
                     size_t cap);

// Bytes of everything in the prompt but the listing and the transcripts.
size_t FixedPromptBytes();
// `transcripts` is the concatenation of each session's header and transcript.
std::string BuildPrompt(const Listing& listing, std::string_view transcripts);

}  // namespace kelvra::distill
