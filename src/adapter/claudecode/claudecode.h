// The Claude Code adapter (program `claude`, identifier "claude-code").
#pragma once

#include <string>

#include "adapter/cli_adapter.h"

namespace kelvra::adapter::claudecode {

class Adapter final : public CliAdapter, public ProgressDiscoverer {
 public:
  Adapter() : CliAdapter({"claude-code", "claude", Caps{true, true, true, true}}) {}

  std::string ProjectsRoot;  // "" = <home>/.claude/projects
  std::string ConfigRoot;    // where each launch gets its private MCP configuration folder; "" = $TMPDIR

  std::string ProjectsRootOrDefault() const;

  Result<CmdSpec> BuildInteractive(const SpawnOpts& opts) const override;
  ContextUse ContextUsage(const SessionRef& ref) const override;
  Result<std::vector<ExternalSession>> DiscoverSessionsProgress(int64_t since_ms,
                                                                const Progress& progress) const override;
  Status StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const override;
  Result<std::vector<SourceFile>> ListSourceFiles() const override;
  Result<std::vector<ExternalSession>> DiscoverInFiles(const std::vector<std::string>& paths) const override;
  Partial<std::string> RunHeadless(std::stop_token stop, const std::string& prompt,
                                   const HeadlessOpts& opts) const override;
  Result<std::vector<std::string>> ListModels(std::stop_token stop) const override;
  std::vector<WatchRoot> WatchRoots() const override;

 private:
  Result<std::vector<ExternalSession>> ScanFiles(const std::vector<std::string>& paths, const Progress& progress) const;
};

// {"mcpServers":{"kelvra":{"type":"http","url":<url>}}}, passed as a private
// file (the URL holds the session's MCP token).
std::string McpConfigJson(const std::string& url);
// The answer in the program's JSON output (one result object or an array of
// events), else the whole output unchanged.
std::string ExtractResult(const std::string& output);
// Why the run failed when its result object says `"is_error": true` (its
// `result` text, else its first `errors` entry, else its subtype); "" when
// the output reports no error.
std::string ExtractError(const std::string& output);
// The `session_id` of the result object in the same output (the first
// object that has one in an array of events), or "".
std::string ExtractSessionID(const std::string& output);

}  // namespace kelvra::adapter::claudecode
