// The opencode adapter (program `opencode`, identifier "opencode").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapter/cli_adapter.h"

namespace kelvra::adapter::opencode {

class Adapter final : public CliAdapter, public ProgressDiscoverer {
 public:
  Adapter() : CliAdapter({"opencode", "opencode", Caps{false, true, false, true}}) {}

  std::string DBPath;      // "" = <home>/.local/share/opencode/opencode.db
  std::string ConfigRoot;  // where each launch gets its private configuration folder; "" = $TMPDIR

  std::string DBPathOrDefault() const;

  Result<CmdSpec> BuildInteractive(const SpawnOpts& opts) const override;
  // All sessions live in one database, read whole.
  Result<std::vector<ExternalSession>> DiscoverSessions(int64_t since_ms) const override;
  Result<std::vector<ExternalSession>> DiscoverSessionsProgress(int64_t since_ms,
                                                                const Progress& progress) const override;
  Status StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const override;
  std::vector<WatchRoot> WatchRoots() const override;
  Result<std::vector<SourceFile>> ListSourceFiles() const override;
  Result<std::vector<ExternalSession>> DiscoverInFiles(const std::vector<std::string>& paths) const override;
  Partial<std::string> RunHeadless(std::stop_token stop, const std::string& prompt,
                                   const HeadlessOpts& opts) const override;
  Result<std::vector<std::string>> ListModels(std::stop_token stop) const override;
};

// {"mcp":{"kelvra":{"enabled":true,"type":"remote","url":<url>}}}
std::string McpConfigJson(const std::string& url);
// The `text` parts of the program's JSON event lines, concatenated; the whole
// output when there are none.
std::string ExtractText(const std::string& output);
// The `sessionID` of the first of those event lines that has one, or "".
std::string ExtractSessionID(const std::string& output);
// The message of the first `error` event among them (the reason a model call
// failed; "" when it gives none), or nothing when there is no such event.
std::optional<std::string> ExtractError(const std::string& output);

}  // namespace kelvra::adapter::opencode
