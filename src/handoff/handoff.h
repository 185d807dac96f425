// Handoff summaries: a headless run of an agent CLI condenses a session's
// transcript into a structured Portuguese summary that seeds a new session.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace kelvra::adapter {
class Adapter;
}
namespace kelvra::store {
class Store;
}

namespace kelvra::handoff {

class Summarizer {
 public:
  virtual ~Summarizer() = default;
  virtual Result<std::string> Summarize(std::stop_token stop, const std::string& prompt) = 0;
};

// Summaries through an adapter's headless mode.
class adapterSummarizer : public Summarizer {
 public:
  explicit adapterSummarizer(const adapter::Adapter* ad) : ad_(ad) {}
  Result<std::string> Summarize(std::stop_token stop, const std::string& prompt) override;

 private:
  const adapter::Adapter* ad_;
};

class Generator {
 public:
  Generator(store::Store* st, std::shared_ptr<Summarizer> summarizer) : store_(st), summarizer_(std::move(summarizer)) {}
  // Writes the summary of the session's transcript, stores it on the session
  // and returns it.
  Result<std::string> GenerateSummary(std::stop_token stop, const std::string& session_id);

 private:
  store::Store* store_;
  std::shared_ptr<Summarizer> summarizer_;
};

// The prompt for a transcript already normalised to "[role/kind] content" lines.
std::string SummaryPrompt(const std::string& transcript);
// The answer text of a CLI's output, which may be one of their JSON formats.
std::string extractResultText(const std::string& raw);

}  // namespace kelvra::handoff
