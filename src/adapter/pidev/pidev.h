// The pi coding agent adapter (program `pi`, identifier "pidev").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapter/cli_adapter.h"

namespace kelvra::adapter::pidev {

class Adapter final : public CliAdapter {
 public:
  Adapter() : CliAdapter({"pidev", "pi", Caps{false, true, false, false}}) {}

  std::string SessionsRoot;  // "" = <home>/.pi/agent/sessions

  std::string SessionsRootOrDefault() const;

  Result<CmdSpec> BuildInteractive(const SpawnOpts& opts) const override;
  Status StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const override;
  std::vector<WatchRoot> WatchRoots() const override;
  Result<std::vector<SourceFile>> ListSourceFiles() const override;
  Result<std::vector<ExternalSession>> DiscoverInFiles(const std::vector<std::string>& paths) const override;
  Partial<std::string> RunHeadless(std::stop_token stop, const std::string& prompt,
                                   const HeadlessOpts& opts) const override;
  Result<std::vector<std::string>> ListModels(std::stop_token stop) const override;
};

Adapter New();

// The assistant's `message_end` texts of the program's JSON event lines,
// joined by line feeds; the output trimmed when there are none.
std::string ExtractAnswer(const std::string& output);
// The id of the `session` header line of the same output, or "".
std::string ExtractSessionID(const std::string& output);
// When the last assistant `message_end` of that output ended in an error:
// its `errorMessage` ("" when it gives none); otherwise nothing.
std::optional<std::string> ExtractError(const std::string& output);

}  // namespace kelvra::adapter::pidev
