#include "adapter/claudecode/claudecode.h"

#include "adapter/detect.h"
#include "adapter/private_config.h"
#include "core/text.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/search_path.h"

namespace kelvra::adapter::claudecode {

std::string Adapter::ProjectsRootOrDefault() const {
  if (!ProjectsRoot.empty()) return ProjectsRoot;
  std::string home = fs::UserHomeDir();
  return home.empty() ? std::string(".claude/projects") : fs::JoinPath(home, ".claude/projects");
}

Caps Adapter::Capabilities() const { return Caps{true, true, true, true}; }

Result<Installed> Adapter::Detect() const { return DetectProgram("claude"); }

std::string mcpConfigJSON(const std::string& url) {
  Json cfg = {{"mcpServers", {{"kelvra", {{"type", "http"}, {"url", url}}}}}};
  return cfg.dump();
}

Result<CmdSpec> Adapter::BuildInteractive(const SpawnOpts& o) const {
  CmdSpec c;
  c.Path = "claude";
  if (!o.SessionID.empty()) c.Args.insert(c.Args.end(), {"--session-id", o.SessionID});
  if (!o.SystemAppend.empty()) c.Args.insert(c.Args.end(), {"--append-system-prompt", o.SystemAppend});
  if (!o.MCPURL.empty()) {
    auto cfg = WritePrivateConfig(ConfigRoot, o.ConfigDir, "claude-", "mcp.json", mcpConfigJSON(o.MCPURL));
    if (!cfg) return Fail(cfg.error());
    c.Args.insert(c.Args.end(), {"--mcp-config", cfg->path});
    c.Cleanup = std::move(cfg->cleanup);
  }
  if (!o.Model.empty()) c.Args.insert(c.Args.end(), {"--model", o.Model});
  if (!IsBlank(o.Primer)) c.Args.insert(c.Args.end(), {"--", o.Primer});
  c.Dir = o.WorkingDir;
  return c;
}

std::string ExtractResult(const std::string& output) {
  auto v = nlohmann::json::parse(output, nullptr, false);
  auto result_of = [](const nlohmann::json& o, std::string& out) {
    if (!o.is_object()) return false;
    auto t = o.find("type");
    if (t == o.end() || !t->is_string() || *t != "result") return false;
    auto r = o.find("result");
    out = r != o.end() && r->is_string() ? r->get<std::string>() : "";
    return true;
  };
  std::string out;
  if (v.is_object() && result_of(v, out)) return out;
  if (v.is_array()) {
    for (auto it = v.rbegin(); it != v.rend(); ++it)
      if (result_of(*it, out)) return out;
  }
  return output;
}

std::string ExtractSessionID(const std::string& output) {
  auto v = nlohmann::json::parse(output, nullptr, false);
  auto id_of = [](const nlohmann::json& o) {
    auto id = o.is_object() ? o.find("session_id") : o.end();
    return id != o.end() && id->is_string() ? id->get<std::string>() : std::string();
  };
  if (v.is_object()) return id_of(v);
  if (v.is_array()) {
    for (const auto& e : v)
      if (auto id = id_of(e); !id.empty()) return id;
  }
  return "";
}

Partial<std::string> Adapter::RunHeadless(std::stop_token stop, const std::string& prompt,
                                          const HeadlessOpts& o) const {
  // The prompt goes on standard input; a model that cannot be reached fails
  // after two tries instead of the program's long retry loop.
  Command cmd{"claude", {"-p", "--output-format", "json"}, {"CLAUDE_CODE_MAX_RETRIES=2"}, o.WorkingDir, prompt};
  std::function<Status()> cleanup;
  if (!o.MCPURL.empty()) {
    auto cfg = WritePrivateConfig(ConfigRoot, "", "claude-", "mcp.json", mcpConfigJSON(o.MCPURL));
    if (!cfg) return {"", Fail(cfg.error())};
    cmd.Args.insert(cmd.Args.end(), {"--mcp-config", cfg->path});
    cleanup = std::move(cfg->cleanup);
  }
  if (!o.Model.empty()) cmd.Args.insert(cmd.Args.end(), {"--model", o.Model});
  auto run = RunCaptured(stop, std::move(cmd));
  if (cleanup) (void)cleanup();
  // A failed run may still have stored its session.
  if (o.OnSessionID) {
    if (auto id = ExtractSessionID(run.Value); !id.empty()) o.OnSessionID(id);
  }
  if (!run.status) return run;
  return {ExtractResult(run.Value), Ok()};
}

Result<std::vector<std::string>> Adapter::ListModels(std::stop_token) const {
  if (auto p = LookPath("claude"); !p) return Fail(p.error());
  return std::vector<std::string>{"claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6",
                                  "claude-haiku-4-5"};
}

}  // namespace kelvra::adapter::claudecode
