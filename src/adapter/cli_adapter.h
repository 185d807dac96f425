// What the five CLI adapters share: an identifier, a program and
// capabilities fixed at construction, detection by the program's name,
// discovery through the files that hold the sessions and the whole
// transcript gathered from the stream. Each CLI supplies only what differs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.h"

namespace kelvra::adapter {

class CliAdapter : public Adapter, public ModelLister, public FileSource, public TranscriptStreamer {
 public:
  struct Identity {
    std::string_view id;       // the adapter's identifier
    std::string_view program;  // the program's name on the search path
    Caps caps;
  };

  explicit CliAdapter(const Identity& identity) : identity_(identity) {}

  std::string ID() const override { return std::string(identity_.id); }
  Caps Capabilities() const override { return identity_.caps; }
  Result<Installed> Detect() const override;
  // The sessions of the source files changed at or after `since_ms` (0 = all).
  Result<std::vector<ExternalSession>> DiscoverSessions(int64_t since_ms) const override;
  Partial<std::vector<TranscriptEvent>> ReadTranscript(const SessionRef& ref) const override {
    return CollectTranscript(*this, ref);
  }

 private:
  Identity identity_;
};

}  // namespace kelvra::adapter
