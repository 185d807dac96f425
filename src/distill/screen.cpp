/*
 * Adds up the size of each session's transcript and whether it shows a failure, then turns the
 * totals into a signal that decides if a batch earns a model call. Tallies can be merged with +=
 * before Signal is read, because the limits apply to the sums and not to each session.
 */
#include "distill/screen.h"

#include <array>
#include <string>
#include <string_view>

#include "core/text.h"

namespace kelvra::distill {
namespace {

constexpr std::array<std::string_view, 6> kErrorWords = {"error", "erro", "failed", "falhou", "exception", "traceback"};
constexpr int64_t kSubstantialBytes = 400;
constexpr int64_t kSubstantialEvents = 8;

bool MentionsFailure(std::string_view content) {
  const std::string lower = LowerAscii(content);
  for (auto w : kErrorWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

// An empty event list still counts as a session: Signal then reports a transcript, but one without
// errors or substance.
void ScreenTally::Add(const std::vector<store::TranscriptEvent>& evs) {
  ++sessions;
  events += static_cast<int64_t>(evs.size());
  for (const auto& e : evs) {
    content_bytes += static_cast<int64_t>(e.Content.size());
    // Once set, the flag sticks, which spares the lower-case copy and word search for later
    // events.
    if (!errors) errors = e.IsError || e.Kind == "error" || MentionsFailure(e.Content);
  }
}

ScreenTally& ScreenTally::operator+=(const ScreenTally& o) {
  sessions += o.sessions;
  events += o.events;
  content_bytes += o.content_bytes;
  errors = errors || o.errors;
  return *this;
}

ScreenSignal ScreenTally::Signal() const {
  if (sessions == 0) return {};
  // Both limits are exclusive: 400 bytes in 8 events is not substantial, while 401 bytes or 9
  // events is.
  return {.HasTranscript = true,
          .HasErrors = errors,
          .Substantial = content_bytes > kSubstantialBytes || events > kSubstantialEvents};
}

bool WorthDistilling(const ScreenSignal& s) { return s.HasTranscript && (s.HasErrors || s.Substantial); }

}  // namespace kelvra::distill
