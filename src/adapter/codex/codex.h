// The Codex CLI adapter (program `codex`, identifier "codex").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapter/cli_adapter.h"

namespace kelvra::adapter::codex {

class Adapter final : public CliAdapter {
 public:
  Adapter() : CliAdapter({"codex", "codex", Caps{false, true, false, true}}) {}

  std::string SessionsRoot;  // "" = $CODEX_HOME/sessions, else <home>/.codex/sessions

  std::string SessionsRootOrDefault() const;
  // Where the program keeps its thread names: session_index.jsonl next to
  // the sessions folder.
  std::string SessionIndexPath() const;

  Result<CmdSpec> BuildInteractive(const SpawnOpts& opts) const override;
  ContextUse ContextUsage(const SessionRef& ref) const override;
  Status StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const override;
  Result<std::vector<SourceFile>> ListSourceFiles() const override;
  Result<std::vector<ExternalSession>> DiscoverInFiles(const std::vector<std::string>& paths) const override;
  Partial<std::string> RunHeadless(std::stop_token stop, const std::string& prompt,
                                   const HeadlessOpts& opts) const override;
  Result<std::vector<std::string>> ListModels(std::stop_token stop) const override;
  std::vector<WatchRoot> WatchRoots() const override;
};

Adapter New();

// The variable that hands the session's MCP token to the program, which
// sends it as `Authorization: Bearer <token>`.
inline constexpr std::string_view kMCPTokenEnv = "KELVRA_MCP_TOKEN";

// The session's MCP server: `-c mcp_servers.kelvra.url="<url without its
// token>"`, and when the url has one, `-c
// mcp_servers.kelvra.bearer_token_env_var="KELVRA_MCP_TOKEN"` with the token
// in that variable. A command line is visible to every user of the machine;
// the environment of a process only to its owner.
struct MCPLaunch {
  std::vector<std::string> args;
  std::vector<std::string> env;  // KEY=value entries for the program's environment
};
MCPLaunch McpConfigOverrides(const std::string& url);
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
