// The Codex CLI adapter (program `codex`, identifier "codex").
#pragma once

#include <string>
#include <vector>

#include "adapter/adapter.h"

namespace kelvra::adapter::codex {

class Adapter final : public adapter::Adapter, public ModelLister, public FileSource, public TranscriptStreamer {
 public:
  std::string SessionsRoot;  // "" = $CODEX_HOME/sessions, else <home>/.codex/sessions

  std::string SessionsRootOrDefault() const;
  // Where the program keeps its thread names: session_index.jsonl next to
  // the sessions folder.
  std::string SessionIndexPath() const;

  Result<CmdSpec> BuildInteractive(const SpawnOpts& opts) const override;
  Caps Capabilities() const override { return Caps{false, true, false, true}; }
  ContextUse ContextUsage(const SessionRef& ref) const override;
  Result<Installed> Detect() const override;
  Result<std::vector<ExternalSession>> DiscoverSessions(int64_t since_ms) const override;
  std::string ID() const override { return "codex"; }
  Partial<std::vector<TranscriptEvent>> ReadTranscript(const SessionRef& ref) const override;
  Status StreamTranscript(const SessionRef& ref,
                          const std::function<bool(TranscriptEvent&&)>& on_event) const override;
  Result<std::vector<SourceFile>> ListSourceFiles() const override;
  Result<std::vector<ExternalSession>> DiscoverInFiles(const std::vector<std::string>& paths) const override;
  Partial<std::string> RunHeadless(std::stop_token stop, const std::string& prompt,
                                   const HeadlessOpts& opts) const override;
  Result<std::vector<std::string>> ListModels(std::stop_token stop) const override;
  std::vector<WatchRoot> WatchRoots() const override;
};

Adapter New();

// `-c mcp_servers.kelvra.url="<url>"`: the session's MCP server.
std::vector<std::string> mcpConfigOverrides(const std::string& url);
// Model names in `codex debug models --bundled` output (an array of entries
// or an object with a `models` array); empty when it has none.
std::vector<std::string> ParseModels(const std::string& output);
std::vector<std::string> CuratedModels();

// What `exec --json` printed: the thread id of its `thread.started` event,
// the text of its last `agent_message` item, and why the turn failed (the
// `turn.failed` event's message, else the last `error` event's); each ""
// when absent.
struct ExecEvents {
  std::string ThreadID;
  std::string LastMessage;
  std::string Error;
};
ExecEvents ParseExecEvents(const std::string& output);

}  // namespace kelvra::adapter::codex
