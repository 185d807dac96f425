// Handoff summaries: a headless run of an agent CLI condenses a session's
// transcript into a structured Portuguese summary that seeds a new session.
#pragma once

#include <stop_token>
#include <string>
#include <utility>

#include "core/error.h"
#include "headless/ask.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::handoff {

// Writes handoff summaries by asking a model (the CLI of the setting
// headless_adapter, within its time limit, unless the question says otherwise).
class Generator {
 public:
  Generator(store::Store* st, headless::Ask ask) : store_(st), ask_(std::move(ask)) {}
  // Writes the summary of the session's transcript, stores it on the session
  // and returns it.
  Result<std::string> GenerateSummary(std::stop_token stop, const std::string& session_id);

 private:
  store::Store* store_;
  headless::Ask ask_;
};

// Whose transcript tells what a session did: its own, or, for a launched
// session that has none, the observed copy the importer made of it.
Result<std::string> TranscriptSourceOf(store::Store& st, const std::string& session_id);

// The prompt for a transcript already normalised to "[role/kind] content" lines.
std::string SummaryPrompt(const std::string& transcript);
// The answer text of a CLI's output, which may be one of their JSON formats.
std::string ExtractResultText(const std::string& raw);
// The first prompt of a continued session: the project memory, the summary
// and the names of the project's skills.
std::string ContinuationPrimer(store::Store& st, const std::string& project_id, const std::string& summary);

}  // namespace kelvra::handoff
