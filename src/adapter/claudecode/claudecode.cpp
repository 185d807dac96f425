#include "adapter/claudecode/claudecode.h"

#include "adapter/detect.h"
#include "adapter/private_config.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/search_path.h"
#include "core/text.h"

namespace kelvra::adapter::claudecode {

std::string Adapter::ProjectsRootOrDefault() const {
  if (!ProjectsRoot.empty()) return ProjectsRoot;
  std::string home = fs::UserHomeDir();
  return home.empty() ? std::string(".claude/projects") : fs::JoinPath(home, ".claude/projects");
}

namespace {

// One cleanup that runs these last to first; the first failure is reported.
std::function<Status()> InReverse(std::vector<std::function<Status()>> steps) {
  return [steps = std::move(steps)]() -> Status {
    Status st = Ok();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
      if (auto r = (*it)(); !r && st) st = r;
    return st;
  };
}

}  // namespace

std::string McpConfigJson(const std::string& url) {
  Json cfg = {{"mcpServers", {{"kelvra", {{"type", "http"}, {"url", url}}}}}};
  return cfg.dump();
}

Result<CmdSpec> Adapter::BuildInteractive(const SpawnOpts& o) const {
  CmdSpec c;
  c.Path = "claude";
  if (!o.SessionID.empty()) c.Args.insert(c.Args.end(), {"--session-id", o.SessionID});
  // The MCP address (with the session's token) and the text for the system
  // prompt go in private files: a command line is visible to every user of
  // the machine. The second file goes in the first one's folder.
  std::string dir = o.ConfigDir;
  std::vector<std::function<Status()>> cleanups;
  auto write = [&](std::string_view name, const std::string& content) -> Result<std::string> {
    auto cfg = WritePrivateConfig(ConfigRoot, dir, "claude-", name, content);
    if (!cfg) return Fail(cfg.error());
    if (dir.empty()) dir = fs::ParentDir(cfg->path);
    cleanups.push_back(std::move(cfg->cleanup));
    return cfg->path;
  };
  if (!o.SystemAppend.empty()) {
    auto path = write("system-append.md", o.SystemAppend);
    if (!path) return Fail(path.error());
    c.Args.insert(c.Args.end(), {"--append-system-prompt-file", *path});
  }
  if (!o.MCPURL.empty()) {
    auto path = write("mcp.json", McpConfigJson(o.MCPURL));
    if (!path) {
      (void)InReverse(std::move(cleanups))();
      return Fail(path.error());
    }
    c.Args.insert(c.Args.end(), {"--mcp-config", *path});
  }
  if (!cleanups.empty()) c.Cleanup = InReverse(std::move(cleanups));
  if (!o.Model.empty()) c.Args.insert(c.Args.end(), {"--model", o.Model});
  if (!IsBlank(o.Primer)) c.Args.insert(c.Args.end(), {"--", o.Primer});
  c.Dir = o.WorkingDir;
  return c;
}

namespace {

// The output's result object: the object itself, or the last `result` event
// of an array of events; null when it has none.
const nlohmann::json* ResultObject(const nlohmann::json& v) {
  auto is_result = [](const nlohmann::json& o) {
    if (!o.is_object()) return false;
    auto t = o.find("type");
    return t != o.end() && t->is_string() && *t == "result";
  };
  if (is_result(v)) return &v;
  if (v.is_array()) {
    for (auto it = v.rbegin(); it != v.rend(); ++it)
      if (is_result(*it)) return &*it;
  }
  return nullptr;
}

std::string StringOf(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string ExtractResult(const std::string& output) {
  auto v = nlohmann::json::parse(output, nullptr, false);
  const auto* r = ResultObject(v);
  return r ? StringOf(*r, "result") : output;
}

std::string ExtractError(const std::string& output) {
  auto v = nlohmann::json::parse(output, nullptr, false);
  const auto* r = ResultObject(v);
  if (!r) return "";
  auto flag = r->find("is_error");
  if (flag == r->end() || !flag->is_boolean() || !flag->get<bool>()) return "";
  if (auto why = StringOf(*r, "result"); !IsBlank(why)) return std::string(TrimSpace(why));
  if (auto errors = r->find("errors"); errors != r->end() && errors->is_array()) {
    for (const auto& e : *errors)
      if (e.is_string() && !IsBlank(e.get<std::string>())) return std::string(TrimSpace(e.get<std::string>()));
  }
  if (auto subtype = StringOf(*r, "subtype"); !subtype.empty()) return "claude falhou: " + subtype;
  return "claude falhou sem dizer por quê";
}

std::string ExtractSessionID(const std::string& output) {
  auto v = nlohmann::json::parse(output, nullptr, false);
  if (v.is_object()) return StringOf(v, "session_id");
  if (v.is_array()) {
    for (const auto& e : v)
      if (auto id = e.is_object() ? StringOf(e, "session_id") : ""; !id.empty()) return id;
  }
  return "";
}

Partial<std::string> Adapter::RunHeadless(std::stop_token stop, const std::string& prompt,
                                          const HeadlessOpts& o) const {
  // The prompt goes on standard input; a model that cannot be reached fails
  // after two tries instead of the program's long retry loop.
  Command cmd{"claude", {"-p", "--output-format", "json"}, {"CLAUDE_CODE_MAX_RETRIES=2"}, o.WorkingDir, prompt};
  // The session is stored under the id chosen for the run.
  if (!o.SessionID.empty()) cmd.Args.insert(cmd.Args.end(), {"--session-id", o.SessionID});
  std::function<Status()> cleanup;
  if (!o.MCPURL.empty()) {
    auto cfg = WritePrivateConfig(ConfigRoot, "", "claude-", "mcp.json", McpConfigJson(o.MCPURL));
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
  if (!run.status && run.status.error().Is(ErrorKind::Canceled)) return run;
  // A failed model call is reported in the result (exit status 1, or 0 in
  // some versions): its text says why, better than the exit status.
  if (auto why = ExtractError(run.Value); !why.empty()) return {std::move(run.Value), Fail(why)};
  if (!run.status) return run;
  return {ExtractResult(run.Value), Ok()};
}

Result<std::vector<std::string>> Adapter::ListModels(std::stop_token) const {
  if (auto p = LookPath("claude"); !p) return Fail(p.error());
  return std::vector<std::string>{"claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6",
                                  "claude-haiku-4-5"};
}

}  // namespace kelvra::adapter::claudecode
