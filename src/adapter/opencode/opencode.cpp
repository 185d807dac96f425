/*
 * Builds the opencode command lines and makes sense of what the program prints. An interactive
 * launch learns of the MCP server from a private configuration file named in its environment. A
 * headless run gets its prompt on standard input and passes the three Extract functions to
 * RunReadingEvents; each of them scans the same output anew and passes over lines that are not
 * JSON objects.
 */
#include "adapter/opencode/opencode.h"

#include <unistd.h>

#include "adapter/detect.h"
#include "adapter/files.h"
#include "adapter/headless_run.h"
#include "adapter/private_config.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/private_dir.h"
#include "core/search_path.h"
#include "core/text.h"

namespace kelvra::adapter::opencode {

// Worked out on each call, so a later change to DBPath takes effect.
std::string Adapter::DBPathOrDefault() const {
  return DBPath.empty() ? HomeJoin(".local/share/opencode/opencode.db") : DBPath;
}

std::string McpConfigJson(const std::string& url) {
  Json cfg = {{"mcp", {{"kelvra", {{"enabled", true}, {"type", "remote"}, {"url", url}}}}}};
  return cfg.dump();
}

Result<CmdSpec> Adapter::BuildInteractive(const SpawnOpts& o) const {
  CmdSpec c;
  c.Path = "opencode";
  if (!o.WorkingDir.empty()) c.Args.push_back(o.WorkingDir);
  // One argument with "=": a primer that starts with "-" is never read as an option.
  if (!o.Model.empty()) c.Args.insert(c.Args.end(), {"--model", o.Model});
  if (!IsBlank(o.Primer)) c.Args.push_back("--prompt=" + o.Primer);
  c.Dir = o.WorkingDir;
  // No URL means no file: the spec goes back without OPENCODE_CONFIG and with nothing set in
  // Cleanup.
  if (o.MCPURL.empty()) return c;
  // The file names this session's MCP token: each launch gets a folder of its
  // own unless the caller gave one for this session.
  auto cfg = WritePrivateConfig(ConfigRoot, o.ConfigDir, "opencode-", "opencode.json", McpConfigJson(o.MCPURL));
  if (!cfg) return Fail(cfg.error());
  c.Env.push_back("OPENCODE_CONFIG=" + cfg->path);
  c.Cleanup = std::move(cfg->cleanup);
  return c;
}

std::string ExtractText(const std::string& output) {
  std::string out;
  bool any = false;
  for (std::string_view line : TrimmedLines(output)) {
    // With exceptions off, bad JSON gives a discarded value, which fails the is_object test below.
    auto v = nlohmann::json::parse(line, nullptr, false);
    if (!v.is_object()) continue;
    auto part = v.find("part");
    if (part == v.end() || !part->is_object()) continue;
    auto str = [](const nlohmann::json& o, const char* k) {
      auto it = o.find(k);
      return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Either the event or its part may carry the type. Texts are joined with no separator, so
    // "Hel" and "lo" give "Hello".
    if (str(v, "type") == "text" || str(*part, "type") == "text") {
      out += str(*part, "text");
      // Set even for an empty text, so such a run answers "" and not its raw output.
      any = true;
    }
  }
  return any ? out : output;
}

std::string ExtractSessionID(const std::string& output) {
  for (std::string_view line : TrimmedLines(output)) {
    if (line.front() != '{') continue;
    auto v = nlohmann::json::parse(line, nullptr, false);
    if (!v.is_object()) continue;
    auto id = v.find("sessionID");
    if (id != v.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) return id->get<std::string>();
  }
  return "";
}

std::optional<std::string> ExtractError(const std::string& output) {
  for (std::string_view line : TrimmedLines(output)) {
    if (line.front() != '{') continue;
    auto v = nlohmann::json::parse(line, nullptr, false);
    // Fetching `type` as JSON keeps a value that is not a string from throwing; it just compares
    // unequal.
    if (!v.is_object() || v.value("type", nlohmann::json()) != "error") continue;
    // {"type":"error","sessionID":...,"error":{"name":"APIError","data":{"message":...}}}
    const nlohmann::json* err = nullptr;
    if (auto e = v.find("error"); e != v.end() && e->is_object()) err = &*e;
    // Still a failure: an empty reason differs from nullopt, which lets the run go on to the exit
    // status.
    if (!err) return std::string();
    auto text = [](const nlohmann::json& o, const char* k) {
      auto it = o.find(k);
      return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string why;
    if (auto d = err->find("data"); d != err->end() && d->is_object()) why = text(*d, "message");
    // The most specific text wins: with an empty `data` and no `message`, the name "APIError"
    // becomes the reason.
    if (why.empty()) why = text(*err, "message");
    if (why.empty()) why = text(*err, "name");
    return why;
  }
  return std::nullopt;
}

Partial<std::string> Adapter::RunHeadless(std::stop_token stop, const std::string& prompt,
                                          const HeadlessOpts& o) const {
  // With no message argument the program takes the prompt from standard input.
  Command cmd{"opencode", {"run", "--format", "json"}, {}, o.WorkingDir, prompt};
  if (!o.Model.empty()) cmd.Args.insert(cmd.Args.end(), {"--model", o.Model});
  // A failed model call is reported as an error event, with the reason.
  return RunReadingEvents(stop, cmd, o, EventOutput{ExtractSessionID, ExtractError, ExtractText});
}

Result<std::vector<std::string>> Adapter::ListModels(std::stop_token stop) const {
  // Checked first, so a program that is not found fails with the lookup's own error.
  if (auto p = LookPath("opencode"); !p) return Fail(p.error());
  auto run = RunCaptured(stop, Command{"opencode", {"models"}, {}, {}});
  if (!run.status) return Fail(run.status.error());
  std::vector<std::string> out;
  for (std::string_view line : TrimmedLines(run.Value)) AddUnique(out, line);
  return out;
}

}  // namespace kelvra::adapter::opencode
