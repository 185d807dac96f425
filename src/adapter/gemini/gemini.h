// The Gemini CLI adapter (program `gemini`, identifier "gemini").
#pragma once

#include <string>
#include <vector>

#include "adapter/cli_adapter.h"

namespace kelvra::adapter::gemini {

class Adapter final : public CliAdapter {
 public:
  // A headless run takes the session id we choose (--session-id).
  Adapter() : CliAdapter({"gemini", "gemini", Caps{false, true, true, true}}) {}

  std::string TmpRoot;  // "" = the program's own (DefaultTmpRoot)

  std::string TmpRootOrDefault() const;

  Result<CmdSpec> BuildInteractive(const SpawnOpts& opts) const override;
  Result<std::vector<SourceFile>> ListSourceFiles() const override;
  Result<std::vector<ExternalSession>> DiscoverInFiles(const std::vector<std::string>& paths) const override;
  Status StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const override;
  std::vector<WatchRoot> WatchRoots() const override;
  Partial<std::string> RunHeadless(std::stop_token stop, const std::string& prompt,
                                   const HeadlessOpts& opts) const override;
  Result<std::vector<std::string>> ListModels(std::stop_token stop) const override;
};

Adapter New();

// Where the program keeps its project folders: <home>/.gemini/tmp, with the
// home it uses ($GEMINI_CLI_HOME when set, else the user's).
std::string DefaultTmpRoot();

// Adds the MCP server `kelvra` with this URL to `<dir>/.gemini/settings.json`
// (creating the folder 0700 and the file 0600, keeping every other member of
// an existing file). The returned cleanup removes the entry again only while
// the file still holds this URL, since launches in one folder share the file.
Result<std::function<Status()>> AddMCPServer(const std::string& dir, const std::string& url);

// Sets general.maxAttempts (tries per model request) in the same file,
// keeping its other members.
Status SetMaxAttempts(const std::string& dir, int attempts);
// Tries per model request in a headless run of ours.
inline constexpr int kHeadlessMaxAttempts = 2;

// The `response` member of the program's JSON output when not empty, else the
// output trimmed.
std::string ExtractResponse(const std::string& output);
// The `session_id` member of the program's JSON output: all of standard
// output, or, when the run failed, the object that ends standard error after
// the error's stack trace; "" when there is none.
std::string ExtractSessionID(const std::string& output);
// The name of the project folder the program keeps for `dir` under its
// temporary root, from its projects.json ({"projects":{"<dir>":"<name>"}}),
// or "" when it has none.
std::string ProjectFolderName(const std::string& projects_json, const std::string& dir);

}  // namespace kelvra::adapter::gemini
