#include "adapter/codex/codex.h"

#include <stdlib.h>
#include <unistd.h>

#include "adapter/detect.h"
#include "adapter/files.h"
#include "adapter/private_config.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/private_dir.h"
#include "core/process.h"
#include "core/search_path.h"
#include "core/text.h"

namespace kelvra::adapter::codex {

namespace {

// $CODEX_HOME/sessions, as the program itself finds its home; else <home>/.codex/sessions.
std::string DefaultSessionsRoot() {
  const char* home = ::getenv("CODEX_HOME");
  if (home && *home) return fs::JoinPath(home, "sessions");
  return HomeJoin(".codex/sessions");
}

}  // namespace

Adapter New() {
  Adapter a;
  a.SessionsRoot = DefaultSessionsRoot();
  return a;
}

std::string Adapter::SessionsRootOrDefault() const {
  return SessionsRoot.empty() ? DefaultSessionsRoot() : SessionsRoot;
}

MCPLaunch McpConfigOverrides(const std::string& url) {
  // Each value is TOML: a double-quoted string with JSON-compatible escapes.
  auto endpoint = SplitMCPToken(url);
  MCPLaunch out;
  out.args = {"-c", "mcp_servers.kelvra.url=" + nlohmann::json(endpoint.url).dump()};
  if (endpoint.token.empty()) return out;
  out.args.insert(out.args.end(),
                  {"-c", "mcp_servers.kelvra.bearer_token_env_var=" + nlohmann::json(kMCPTokenEnv).dump()});
  out.env.push_back(std::string(kMCPTokenEnv) + "=" + endpoint.token);
  return out;
}

Result<CmdSpec> Adapter::BuildInteractive(const SpawnOpts& o) const {
  CmdSpec c;
  c.Path = "codex";
  if (!o.WorkingDir.empty()) c.Args.insert(c.Args.end(), {"-C", o.WorkingDir});
  if (!o.MCPURL.empty()) {
    auto mcp = McpConfigOverrides(o.MCPURL);
    c.Args.insert(c.Args.end(), mcp.args.begin(), mcp.args.end());
    c.Env.insert(c.Env.end(), mcp.env.begin(), mcp.env.end());
  }
  if (!o.Model.empty()) c.Args.insert(c.Args.end(), {"-m", o.Model});
  if (!IsBlank(o.Primer)) c.Args.insert(c.Args.end(), {"--", o.Primer});
  c.Dir = o.WorkingDir;
  return c;
}

Partial<std::string> Adapter::RunHeadless(std::stop_token stop, const std::string& prompt,
                                          const HeadlessOpts& o) const {
  // The program writes its final message to this file.
  std::string last = fs::JoinPath(TempDir(), "codex-last-XXXXXX.txt");
  int fd = mkstemps(last.data(), 4);
  if (fd < 0) return {"", Fail("mkstemp " + last + ": " + fs::ErrnoText(errno))};
  ::close(fd);
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{last};

  // `exec` never asks for approval and takes no -a. It retries an unreachable
  // provider on its own (the built-in provider's retry count cannot be set
  // from the command line); the caller's time limit ends that.
  // --json prints the run's events on standard output, among them the id of
  // the session the program stores (`thread.started`).
  Command cmd{"codex", {"exec", "--json", "--skip-git-repo-check"}, {}, o.WorkingDir, prompt};
  if (!o.WorkingDir.empty()) cmd.Args.insert(cmd.Args.end(), {"-C", o.WorkingDir});
  if (!o.Model.empty()) cmd.Args.insert(cmd.Args.end(), {"-m", o.Model});
  cmd.Args.insert(cmd.Args.end(), {"-o", last});
  if (!o.MCPURL.empty()) {
    auto mcp = McpConfigOverrides(o.MCPURL);
    cmd.Args.insert(cmd.Args.end(), mcp.args.begin(), mcp.args.end());
    cmd.Env.insert(cmd.Env.end(), mcp.env.begin(), mcp.env.end());
  }
  cmd.Args.push_back("-");  // the prompt comes on standard input
  auto res = RunProcess(cmd, stop);
  auto events = ParseExecEvents(res.Stdout);
  if (o.OnSessionID && !events.ThreadID.empty()) o.OnSessionID(events.ThreadID);
  if (!res.status && res.status.error().Is(ErrorKind::Canceled)) return {std::move(res.Stdout), res.status};
  // The answer file first; then the last message among the events.
  std::string answer;
  if (auto written = fs::ReadFile(last); written && !IsBlank(*written))
    answer = TrimSpace(*written);
  else if (!IsBlank(events.LastMessage))
    answer = TrimSpace(events.LastMessage);
  if (res.status && !answer.empty()) return {std::move(answer), Ok()};
  // A failed turn, or one that ended without an answer (the program then
  // exits 0 in some cases): why, from its events, else its standard error.
  std::string why = !events.Error.empty() ? events.Error : std::string(LastLine(res.Stderr));
  if (!res.status) return {std::move(res.Stdout), WithReason(res.status, why)};
  return {std::move(res.Stdout), Fail(why.empty() ? std::string("codex terminou sem resposta") : why)};
}

ExecEvents ParseExecEvents(const std::string& output) {
  ExecEvents out;
  std::string failed, last_error;
  for (std::string_view line : TrimmedLines(output)) {
    auto v = line.front() == '{' ? nlohmann::json::parse(line, nullptr, false) : nlohmann::json();
    if (!v.is_object()) continue;
    auto str = [](const nlohmann::json& o, const char* k) {
      auto it = o.find(k);
      return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string type = str(v, "type");
    if (type == "thread.started" && out.ThreadID.empty()) out.ThreadID = str(v, "thread_id");
    if (type == "error" && !IsBlank(str(v, "message"))) last_error = str(v, "message");
    if (type == "turn.failed") {
      auto err = v.find("error");
      if (err != v.end() && err->is_object() && !IsBlank(str(*err, "message"))) failed = str(*err, "message");
    }
    if (type != "item.completed") continue;
    auto item = v.find("item");
    if (item != v.end() && item->is_object() && str(*item, "type") == "agent_message")
      out.LastMessage = str(*item, "text");
  }
  out.Error = std::string(TrimSpace(!failed.empty() ? failed : last_error));
  return out;
}

std::vector<std::string> CuratedModels() {
  return {"gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "gpt-5.2-codex", "gpt-5.1-codex-max", "gpt-5.1-codex-mini"};
}

std::vector<std::string> ParseModels(const std::string& output) {
  auto v = nlohmann::json::parse(output, nullptr, false);
  const nlohmann::json* entries = nullptr;
  if (v.is_array() && !v.empty())
    entries = &v;
  else if (v.is_object() && v.contains("models") && v["models"].is_array() && !v["models"].empty())
    entries = &v["models"];
  std::vector<std::string> out;
  if (!entries) return out;
  auto str = [](const nlohmann::json& e, const char* k) {
    auto it = e.find(k);
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    std::string id = str(e, "id");
    AddUnique(out, id.empty() ? str(e, "name") : id);
  }
  return out;
}

Result<std::vector<std::string>> Adapter::ListModels(std::stop_token stop) const {
  if (auto p = LookPath("codex"); !p) return Fail(p.error());
  auto run = RunCaptured(stop, Command{"codex", {"debug", "models", "--bundled"}, {}, {}});
  if (run.status) {
    auto models = ParseModels(run.Value);
    if (!models.empty()) return models;
  }
  return CuratedModels();
}

}  // namespace kelvra::adapter::codex
