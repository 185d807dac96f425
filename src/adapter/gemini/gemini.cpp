#include "adapter/gemini/gemini.h"

#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "adapter/detect.h"
#include "adapter/files.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/private_dir.h"
#include "core/search_path.h"
#include "core/text.h"

namespace kelvra::adapter::gemini {

namespace {
// Launches in one project share its workspace folder and so its settings file.
std::mutex settings_mu;

Result<nlohmann::ordered_json> ReadSettings(const std::string& path, bool& existed) {
  existed = false;
  if (::access(path.c_str(), F_OK) != 0) return nlohmann::ordered_json::object();
  existed = true;
  auto text = fs::ReadFile(path);
  if (!text) return Fail(text.error());
  auto v = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return Fail("gemini: " + path + ": configuração inválida");
  return v;
}

// The project settings file in `dir`, and whether it and its folder were
// there before we wrote it.
struct SettingsFile {
  std::string folder, path;
  bool folder_existed = false, existed = false;
};

// Lets `edit` change the settings in `<dir>/.gemini/settings.json` (an empty
// object when missing), keeping every other member. Called under settings_mu.
Result<SettingsFile> EditSettings(const std::string& dir, const std::function<void(nlohmann::ordered_json&)>& edit) {
  SettingsFile f;
  f.folder = fs::JoinPath(dir.empty() ? "." : dir, ".gemini");
  f.path = fs::JoinPath(f.folder, "settings.json");
  f.folder_existed = ::access(f.folder.c_str(), F_OK) == 0;
  if (auto st = fs::MakeDirAll(f.folder, 0700); !st) return Fail(st.error());
  auto settings = ReadSettings(f.path, f.existed);
  if (!settings) return Fail(settings.error());
  edit(*settings);
  if (auto st = fs::WriteFileAtomic(f.path, settings->dump(), 0600); !st) return Fail(st.error());
  return f;
}
}  // namespace

std::string DefaultTmpRoot() {
  const char* home = ::getenv("GEMINI_CLI_HOME");
  if (home && *home) return fs::JoinPath(home, ".gemini/tmp");
  return HomeJoin(".gemini/tmp");
}

Adapter New() {
  Adapter a;
  a.TmpRoot = DefaultTmpRoot();
  return a;
}

std::string Adapter::TmpRootOrDefault() const { return TmpRoot.empty() ? DefaultTmpRoot() : TmpRoot; }

Status SetMaxAttempts(const std::string& dir, int attempts) {
  std::lock_guard lk(settings_mu);
  auto edited = EditSettings(dir, [attempts](nlohmann::ordered_json& settings) {
    auto& general = settings["general"];
    if (!general.is_object()) general = nlohmann::ordered_json::object();
    general["maxAttempts"] = attempts;
  });
  if (!edited) return Fail(edited.error());
  return Ok();
}

Result<std::function<Status()>> AddMCPServer(const std::string& dir, const std::string& url) {
  std::lock_guard lk(settings_mu);
  auto edited = EditSettings(dir, [&url](nlohmann::ordered_json& settings) {
    auto& servers = settings["mcpServers"];
    if (!servers.is_object()) servers = nlohmann::ordered_json::object();
    servers["kelvra"] = {{"httpUrl", url}};
  });
  if (!edited) return Fail(edited.error());

  return std::function<Status()>([path = edited->path, folder = edited->folder, url, existed = edited->existed,
                                  folder_existed = edited->folder_existed]() -> Status {
    std::lock_guard lk(settings_mu);
    bool still = false;
    auto cur = ReadSettings(path, still);
    if (!cur || !still) return Ok();
    auto servers = cur->find("mcpServers");
    if (servers == cur->end() || !servers->is_object()) return Ok();
    auto ours = servers->find("kelvra");
    if (ours == servers->end() || !ours->is_object() || ours->value("httpUrl", "") != url) return Ok();
    servers->erase("kelvra");
    if (servers->empty()) cur->erase("mcpServers");
    if (cur->empty() && !existed) {
      ::unlink(path.c_str());
      if (!folder_existed) ::rmdir(folder.c_str());
      return Ok();
    }
    return fs::WriteFileAtomic(path, cur->dump(), 0600);
  });
}

Result<CmdSpec> Adapter::BuildInteractive(const SpawnOpts& o) const {
  CmdSpec c;
  c.Path = "gemini";
  // One argument with "=": a primer that starts with "-" is never read as an option.
  if (!o.Model.empty()) c.Args.insert(c.Args.end(), {"-m", o.Model});
  if (!IsBlank(o.Primer)) c.Args.push_back("--prompt-interactive=" + o.Primer);
  if (!o.MCPURL.empty()) {
    auto cleanup = AddMCPServer(o.WorkingDir, o.MCPURL);
    if (!cleanup) return Fail(cleanup.error());
    c.Cleanup = std::move(*cleanup);
  }
  c.Dir = o.WorkingDir;
  return c;
}

std::string ExtractResponse(const std::string& output) {
  auto v = nlohmann::json::parse(output, nullptr, false);
  if (v.is_object()) {
    auto r = v.find("response");
    if (r != v.end() && r->is_string() && !r->get_ref<const std::string&>().empty()) return r->get<std::string>();
  }
  return std::string(TrimSpace(output));
}

namespace {

// The text at `pointer` of the JSON object the program printed: the whole
// output, or on failure the object after the error's stack trace (the last
// line that opens an object starts it); "" when there is none.
std::string StringAt(const std::string& output, const char* pointer) {
  const nlohmann::json::json_pointer at_ptr(pointer);
  auto read = [&](std::string_view text) {
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (!v.is_object() || !v.contains(at_ptr) || !v[at_ptr].is_string()) return std::string();
    return v[at_ptr].get<std::string>();
  };
  if (auto s = read(output); !s.empty()) return s;
  for (size_t at = output.rfind("\n{"); at != std::string::npos;
       at = at ? output.rfind("\n{", at - 1) : std::string::npos) {
    if (auto s = read(std::string_view(output).substr(at + 1)); !s.empty()) return s;
  }
  return "";
}

}  // namespace

std::string ExtractSessionID(const std::string& output) { return StringAt(output, "/session_id"); }

std::string ProjectFolderName(const std::string& projects_json, const std::string& dir) {
  auto text = fs::ReadRegularFile(projects_json, kMaxProjectListBytes);
  if (!text) return "";
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (!v.is_object() || !v.contains("projects") || !v["projects"].is_object()) return "";
  const auto& projects = v["projects"];
  std::vector<std::string> keys{dir};
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    keys.emplace_back(real);
    ::free(real);
  }
  for (const auto& k : keys) {
    auto it = projects.find(k);
    if (it != projects.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

Partial<std::string> Adapter::RunHeadless(std::stop_token stop, const std::string& prompt,
                                          const HeadlessOpts& o) const {
  // The program appends the -p text to its standard input, where the whole
  // prompt goes; -p itself only selects the headless mode.
  Command cmd{"gemini", {"--output-format", "json", "-p", ""}, {}, o.WorkingDir, prompt};
  if (!o.Model.empty()) cmd.Args.insert(cmd.Args.end(), {"-m", o.Model});
  // The chat it writes is named after this id from its first line on.
  if (!o.SessionID.empty()) cmd.Args.insert(cmd.Args.end(), {"--session-id", o.SessionID});
  // Without a working directory the run gets a private folder of its own,
  // which we trust on the program's behalf (an untrusted folder makes it exit)
  // and whose settings make an unreachable model fail fast. A caller's folder
  // keeps the settings its user wrote.
  std::string private_dir;
  if (cmd.Dir.empty()) {
    if (auto d = MakePrivateDir("", "kelvra-gemini-")) {
      private_dir = *d;
      cmd.Dir = private_dir;
      cmd.Env.push_back("GEMINI_CLI_TRUST_WORKSPACE=true");
      (void)SetMaxAttempts(private_dir, kHeadlessMaxAttempts);  // failure: the time limit still ends the run
    }
  }
  std::function<Status()> cleanup;
  if (!o.MCPURL.empty()) {
    if (auto c = AddMCPServer(cmd.Dir, o.MCPURL)) cleanup = std::move(*c);  // failure: run without MCP
  }
  auto res = RunProcess(cmd, stop);
  if (cleanup) (void)cleanup();
  if (o.OnSessionID) {
    // A failed run prints its JSON, with the id, on standard error.
    std::string id = ExtractSessionID(res.Stdout);
    if (id.empty()) id = ExtractSessionID(res.Stderr);
    if (!id.empty()) o.OnSessionID(id);
    // Older versions of the program keep a session per project folder: that
    // of a run in a private folder is named in its projects file.
    if (!private_dir.empty()) {
      std::string tmp_root = TmpRootOrDefault();
      auto slash = tmp_root.find_last_of('/', tmp_root.find_last_not_of('/'));
      if (slash != std::string::npos) {
        std::string name = ProjectFolderName(fs::JoinPath(tmp_root.substr(0, slash), "projects.json"), private_dir);
        if (!name.empty()) o.OnSessionID(name);
      }
    }
  }
  if (!private_dir.empty()) (void)RemoveAll(private_dir);
  // A failed model call ends with the error's JSON on standard error, after
  // its stack trace; its message says why.
  std::string why = StringAt(res.Stderr, "/error/message");
  if (!res.status || !why.empty()) {
    Status st = !res.status ? (why.empty() ? WithOutputTail(res) : WithReason(res.status, why))
                            : Fail("gemini relatou um erro: " + why);
    // What it printed: its output, else (an error prints nothing there) its standard error.
    return {res.Stdout.empty() ? std::move(res.Stderr) : std::move(res.Stdout), std::move(st)};
  }
  return {ExtractResponse(res.Stdout), Ok()};
}

Result<std::vector<std::string>> Adapter::ListModels(std::stop_token) const {
  if (auto p = LookPath("gemini"); !p) return Fail(p.error());
  return std::vector<std::string>{"gemini-2.5-pro", "gemini-2.5-flash"};
}

}  // namespace kelvra::adapter::gemini
