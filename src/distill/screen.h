// Screening: whether a batch of transcripts is worth a model call at all.
#pragma once

#include <cstdint>
#include <vector>

#include "store/sessions.h"

namespace kelvra::distill {

struct ScreenSignal {
  bool HasTranscript = false;
  bool HasErrors = false;
  bool Substantial = false;
};

// Summed over the sessions of a batch, one session at a time, so a plan can
// keep it without keeping the transcripts.
struct ScreenTally {
  int64_t sessions = 0;
  int64_t events = 0;
  int64_t content_bytes = 0;
  bool errors = false;

  void Add(const std::vector<store::TranscriptEvent>& events);
  ScreenTally& operator+=(const ScreenTally& o);
  // Empty batch: nothing. Otherwise a transcript; errors when an event is a
  // tool's, of kind error, or mentions a failure; substantial past 400 bytes
  // of content or 8 events.
  ScreenSignal Signal() const;
};

// A transcript, and errors or substance.
bool WorthDistilling(const ScreenSignal& s);

}  // namespace kelvra::distill
