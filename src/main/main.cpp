// kelvra: start-up wiring. Builds every long-lived component once, listens and
// serves until the listener fails.
#include <csignal>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/gemini/gemini.h"
#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "adapter/registry.h"
#include "bus/bus.h"
#include "core/fs.h"
#include "core/log.h"
#include "httpapi/server.h"
#include "httpapi/transport.h"
#include "main/browser.h"
#include "main/flags.h"
#include "main/listen.h"
#include "main/spawner.h"
#include "handoff/handoff.h"
#include "workspace/workspace.h"
#include "wrapper/manager.h"
#include "mcpserver/service.h"
#include "mirror/mirror.h"
#include "store/store.h"

using namespace kelvra;

namespace {
[[noreturn]] void Fatal(const std::string& text) {
  LogLine(text);
  std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
  cmd::Flags flags;
  flags.data = cmd::defaultDataDir();
  const cmd::Flags defaults = flags;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = cmd::ParseFlags(args, flags);
  if (parsed.kind == cmd::ParseOutcome::Help) {
    std::fputs(cmd::Usage(defaults).c_str(), stderr);
    return 0;
  }
  if (parsed.kind == cmd::ParseOutcome::Error) {
    std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), cmd::Usage(defaults).c_str());
    return 2;
  }
  if (flags.version) {
    std::printf("%s\n", cmd::kVersion);
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);

  // Read before anything is created; the Claude Code adapter takes it as its projects root.
  const char* claude_projects_env = std::getenv("KELVRA_CLAUDE_PROJECTS");
  std::string claude_projects = claude_projects_env ? claude_projects_env : "";

  if (auto st = fs::MakeDirAll(flags.data, 0755); !st) Fatal(st.error().Text());
  auto opened = store::Store::Open(fs::JoinPath(flags.data, "kelvra.db"));
  if (!opened) Fatal(opened.error().Text());
  std::unique_ptr<store::Store> st = std::move(*opened);
  st->SetDataDir(flags.data);
  workspace::Manager workspaces(flags.data);

  mirror::Mirror mirror(flags.data);
  bus::Bus bus;
  mcpserver::Service mcp(st.get(), &bus);

  // The five agent CLI adapters, by identifier.
  auto claude = std::make_shared<adapter::claudecode::Adapter>();
  claude->ProjectsRoot = claude_projects;
  auto opencode = std::make_shared<adapter::opencode::Adapter>();
  opencode->ConfigRoot = fs::JoinPath(flags.data, "launch-config");  // private folders, one per launch
  adapter::Registry adapters;
  adapters.Register("claude-code", claude);
  adapters.Register("opencode", opencode);
  adapters.Register("gemini", std::make_shared<adapter::gemini::Adapter>(adapter::gemini::New()));
  adapters.Register("codex", std::make_shared<adapter::codex::Adapter>(adapter::codex::New()));
  adapters.Register("pidev", std::make_shared<adapter::pidev::Adapter>(adapter::pidev::New()));

  wrapper::Manager terminals(st.get(), &bus);

  auto listener = cmd::listenWithFallback(cmd::ListenAddress(flags.addr, flags.port), 20);
  if (!listener) Fatal(listener.error().Text());

  // Summaries and continued sessions use the first adapter that runs headless.
  std::unique_ptr<handoff::Generator> generator;
  std::optional<cmd::wrapperSpawner> spawner;
  for (const char* id : {"claude-code", "opencode"}) {
    const adapter::Adapter* ad = adapters.Get(id);
    if (!ad || !ad->Capabilities().Headless) continue;
    generator = std::make_unique<handoff::Generator>(st.get(), std::make_shared<handoff::adapterSummarizer>(ad));
    spawner = cmd::wrapperSpawner{st.get(), &terminals, &workspaces, ad, &adapters, listener->port};
    break;
  }

  httpapi::Deps deps;
  deps.Store = st.get();
  deps.Mirror = &mirror;
  deps.Bus = &bus;
  deps.MCP = mcp.HTTPHandler();
  deps.Adapters = &adapters;
  deps.Wrapper = &terminals;
  deps.Workspace = &workspaces;
  if (generator)
    deps.Handoff = [g = generator.get()](std::stop_token stop, const std::string& id) { return g->GenerateSummary(stop, id); };
  if (spawner)
    deps.Spawner = [sp = *spawner](const std::string& project, const std::string& primer, const std::string& old) {
      return sp.Spawn(project, primer, old);
    };
  deps.Port = listener->port;
  httpapi::Server server(deps, listener->loopback);

  std::string url = "http://" + listener->address;
  Logf("kelvra ouvindo em {} (dados em {})", url, flags.data);
  if (!flags.no_open) cmd::openBrowser(url);

  auto served = httpapi::ServeHTTP(listener->fd, server.AsHandler());
  Fatal(served ? std::string("servidor encerrado") : served.error().Text());
}
