// kelvra: start-up wiring. Builds every long-lived component once, listens and
// serves until the listener fails.
#include <fmt/core.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter/defaults.h"
#include "adapter/files.h"
#include "adapter/registry.h"
#include "bus/bus.h"
#include "chat/service.h"
#include "core/deadline.h"
#include "core/fs.h"
#include "core/guarded.h"
#include "core/log.h"
#include "distill/auto_applier.h"
#include "distill/engine.h"
#include "distill/health.h"
#include "handoff/handoff.h"
#include "handoff/service.h"
#include "headless/runner.h"
#include "http/listen.h"
#include "http/login_code.h"
#include "http/transport.h"
#include "httpapi/server.h"
#include "importer/importer.h"
#include "importer/passes.h"
#include "importer/watcher.h"
#include "knowledge/heal_mirror.h"
#include "knowledge/service.h"
#include "knowledge/settings.h"
#include "knowledge/suggestion_applier.h"
#include "main/browser.h"
#include "main/flags.h"
#include "main/install_token.h"
#include "main/login_page.h"
#include "main/shutdown.h"
#include "main/vault_open.h"
#include "mcpserver/service.h"
#include "mirror/mirror.h"
#include "retention/janitor.h"
#include "retro/consolidator.h"
#include "retro/executor.h"
#include "retro/jobs.h"
#include "retro/service.h"
#include "retro/synthesizer.h"
#include "search/search.h"
#include "secrets/service.h"
#include "sessions/launcher.h"
#include "sessions/manager.h"
#include "sessions/service.h"
#include "store/headless_sessions.h"
#include "store/search_indexer.h"
#include "store/sessions.h"
#include "store/store.h"
#include "workspace/workspace.h"

using namespace kelvra;

namespace {
[[noreturn]] void Fatal(const std::string& text) {
  LogLine(text);
  std::exit(1);
}

// Every connection, terminal and child pipe takes descriptors: take all the
// system allows this process rather than the usual soft 1,024.
void RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}
}  // namespace

int main(int argc, char** argv) {
  main::Flags flags;
  flags.data = main::DefaultDataDir();
  const main::Flags defaults = flags;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = main::ParseFlags(args, flags);
  if (parsed.kind == main::ParseOutcome::Help) {
    std::fputs(main::Usage(defaults).c_str(), stderr);
    return 0;
  }
  if (parsed.kind == main::ParseOutcome::Error) {
    std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), main::Usage(defaults).c_str());
    return 2;
  }
  if (flags.version) {
    std::printf("%s\n", main::kVersion);
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  // Taken out of the environment before any thread or child exists: with the
  // database next door it would open every secret to any agent.
  std::string master_password = main::TakeMasterPassword();
  main::StopOnSignals();

  // Read before anything is created; the Claude Code adapter takes it as its projects root.
  const char* claude_projects_env = std::getenv("KELVRA_CLAUDE_PROJECTS");
  std::string claude_projects = claude_projects_env ? claude_projects_env : "";

  // Private to its owner: the database, the token and the agents' workspaces live here.
  if (auto st = fs::MakeDirAll(flags.data, 0700); !st) Fatal(st.error().Text());
  auto opened = store::Store::Open(fs::JoinPath(flags.data, "kelvra.db"));
  if (!opened) Fatal(opened.error().Text());
  std::unique_ptr<store::Store> st = std::move(*opened);
  if (auto priv = main::MakeDataPrivate(flags.data); !priv) Fatal(priv.error().Text());
  auto token = main::LoadOrCreateInstallToken(flags.data);
  if (!token) Fatal(token.error().Text());
  st->SetDataDir(flags.data);
  workspace::Manager workspaces(flags.data);
  // Every agent of an earlier run died with it: its sessions end now instead
  // of showing as running forever.
  if (auto ended = store::EndInterruptedSessions(*st, "servidor reiniciado"); !ended)
    Logf("sessions: {}", ended.error().Text());
  else if (*ended > 0)
    Logf("sessions: {} sessão(ões) encerrada(s) pelo reinício do servidor", *ended);

  mirror::Mirror mirror(flags.data);
  bus::Bus bus;
  // The transcripts' index is built behind the import: every tab shows how far.
  st->SearchIndex().SetListener(
      [&bus](const store::SearchIndexProgress& p) { bus.Publish("search.index", search::ToJson(search::StateOf(p))); });
  // The knowledge services, each committing through the one commit helper.
  knowledge::Committer commits(st.get(), &mirror, &bus);
  knowledge::Memory memory(&commits);
  knowledge::Skills skills(&commits);
  knowledge::Projects projects(&commits);
  knowledge::SuggestionApplier applier(st.get());
  knowledge::Suggestions suggestions(&commits, &applier);
  knowledge::AutoApplier auto_apply(&commits);
  knowledge::Service knowledge({.commits = &commits,
                                .memory = &memory,
                                .skills = &skills,
                                .projects = &projects,
                                .suggestions = &suggestions,
                                .auto_applier = &auto_apply});
  // After a crash the mirror may lag the database or hold half-written files.
  if (auto healed = knowledge::HealMirror(commits); !healed) Logf("mirror: {}", healed.error().Text());
  mcpserver::Service mcp(st.get(), &bus);
  mcp.SetKnowledge(&knowledge);
  auto vault = main::OpenVault(*st, master_password);
  if (!vault) Fatal("cofre: " + vault.error().Text());
  secrets::Service secret_service(st.get(), &knowledge, &bus, std::move(vault->vault), vault->state);
  mcp.SetSecrets(&secret_service);

  adapter::Registry adapters;
  adapter::RegisterDefaults(adapters,
                            adapter::DefaultsConfig{.claude_projects = claude_projects, .data_dir = flags.data});
  // Detection runs once, in the background: listing adapters then starts no program.
  std::thread([&adapters] { Guarded("adapter", [&] { adapters.Detected(); }); }).detach();
  sessions::Manager terminals(st.get(), &bus);

  auto listener = http::ListenWithFallback(http::ListenAddress(flags.addr, flags.port), 20);
  if (!listener) Fatal(listener.error().Text());

  sessions::Launcher launcher(st.get(), &bus, &adapters, &workspaces, &terminals, listener->port);
  headless::Runner runner(st.get(), &adapters);
  runner.SetMasker(&secret_service.Masker());  // no stored value reaches a model
  handoff::Generator summaries(
      st.get(), [&runner](std::stop_token stop, const headless::Question& q) { return runner.Run(stop, q); });
  mcp.SetSummaries(&summaries);
  handoff::Service handoffs(st.get(), &bus, &launcher, &summaries);
  sessions::Service session_edits(st.get(), &bus, &terminals, &workspaces);
  knowledge::Settings settings(st.get(), &bus);

  httpapi::Deps deps;
  deps.store = st.get();
  deps.knowledge = &knowledge;
  deps.bus = &bus;
  deps.mcp = mcp.HTTPHandler();
  deps.adapters = &adapters;
  deps.terminals = &terminals;
  deps.launcher = &launcher;
  deps.workspaces = &workspaces;
  deps.sessions = &session_edits;
  deps.handoff = &handoffs;
  deps.settings = &settings;
  deps.secrets = &secret_service;
  retention::Janitor janitor(st.get());
  deps.retention = &janitor;
  deps.install_token = *token;

  // Learning from history: one import pass now, another after every quiet
  // period of changes in any CLI's store and every few minutes; sweeps
  // distil what was imported. Sessions of our own headless runs that an
  // earlier import took in go, and imported sessions join the projects that
  // hold their folders.
  if (auto removed = store::RemoveOwnRunSessions(*st); !removed)
    Logf("importer: {}", removed.error().Text());
  else if (*removed > 0)
    Logf("importer: {} sessão(ões) de execuções próprias removida(s)", *removed);
  if (auto attached = store::AttachSessionsByDir(*st); !attached) Logf("importer: {}", attached.error().Text());
  importer::Importer importer(st.get(), &bus);
  importer::Passes imports(&importer, &adapters, &bus);
  imports.Request();
  std::vector<adapter::WatchRoot> watch_roots;
  for (const auto& id : importer::kPassOrder)
    if (const adapter::Adapter* a = adapters.Get(id))
      for (auto& r : a->WatchRoots()) watch_roots.push_back(std::move(r));
  std::jthread watch_loop([&imports, watch_roots](std::stop_token stop) {
    Guarded("importer", [&] {
      auto w =
          importer::Watcher::Create(watch_roots, std::chrono::milliseconds(500), [&imports] { imports.Request(); });
      if (!w) return Logf("importer: sem observação de arquivos: {}", w.error().Text());
      (*w)->Run(stop);
    });
  });
  std::jthread import_timer([&imports](std::stop_token stop) {
    while (SleepUnlessStopped(stop, importer::kPeriodicPass)) imports.Request();
  });
  distill::Engine engine(st.get(), &knowledge, runner.AsAsk(), &bus);
  distill::HealthChecker health(st.get(), &knowledge, &bus);
  distill::ServiceAutoApplier auto_applier(&knowledge);
  engine.SetHealthScan(&health);
  engine.SetAutoApplier(&auto_applier);

  // Retrospective analysis of the whole history. Runs left running by an
  // earlier process are paused before anything is served.
  const std::vector<std::string> agent_clis = adapters.IDs();
  std::vector<const adapter::Adapter*> retro_observers;
  for (const auto& id : agent_clis)
    if (const adapter::Adapter* a = adapters.Get(id)) retro_observers.push_back(a);
  retro::Consolidator consolidator(st.get(), &knowledge);
  retro::ServiceDeps retro_deps;
  retro_deps.store = st.get();
  retro_deps.bus = &bus;
  retro_deps.knowledge = &knowledge;
  retro_deps.imports = &imports;
  retro_deps.observers = retro_observers;
  retro_deps.ask = runner.AsAsk();
  retro_deps.distill = retro::EngineBatches(&engine);
  retro_deps.headless_adapters = {agent_clis.begin(), agent_clis.end()};
  retro_deps.synthesize = [&](std::stop_token stop, const std::string& run_id, headless::Ask ask) {
    return retro::Synthesizer(st.get(), &knowledge, std::move(ask), &bus).Synthesize(stop, run_id);
  };
  retro_deps.consolidate = [&consolidator](const std::string& run_id) { return consolidator.Consolidate(run_id); };
  retro::Service retro_service(std::move(retro_deps));
  retro_service.RecoverInterrupted();
  deps.retro = &retro_service;
  retro::Jobs retro_jobs(&retro_service, &bus);  // gone before the service: its tasks are joined first
  deps.retro_jobs = &retro_jobs;
  deps.consolidator = &consolidator;
  chat::Service chat_service(chat::ServiceDeps{.store = st.get(),
                                               .bus = &bus,
                                               .knowledge = &knowledge,
                                               .ask = runner.AsAsk(),
                                               .adapters = {agent_clis.begin(), agent_clis.end()}});
  deps.chat = &chat_service;
  deps.imports = &imports;
  deps.distill = &engine;
  http::LoginCodes login_codes;
  deps.login_codes = &login_codes;
  // A page of this server has exactly this origin; [::1] reaches it only on an IPv6 listener.
  httpapi::Server server(deps, listener->loopback, http::OwnOrigin{.port = listener->port, .ipv6 = listener->ipv6});

  // The browser opened at start gets a file, not the token: everything on a
  // command line is visible to every user of the machine. Written before the
  // start is announced, so the page of this start is there once it is.
  const std::string code_url =
      fmt::format("http://{}:{}/?code={}", listener->browser_host, listener->port, login_codes.Issue());
  auto login_page = main::WriteLoginPage(flags.data, code_url);
  if (!login_page) Logf("login: {}", login_page.error().Text());

  std::string url = "http://" + listener->address;
  Logf("kelvra ouvindo em {} (dados em {})", url, flags.data);
  // The one place the token is shown: the user opens this address once per browser.
  Logf("abra no navegador: {}", url + "/?token=" + *token);
  if (login_page && !flags.no_open) main::OpenBrowser(*login_page);

  std::jthread retention_loop([&janitor](std::stop_token stop) { Guarded("retention", [&] { janitor.Run(stop); }); });

  http::ServeLimits limits;
  limits.body_limit = [&server](std::string_view method, std::string_view path) {
    return server.BodyLimit(method, path);
  };
  // The token and origin checks answer from the header, before any body is read.
  limits.admit = [&server](const http::Request& r) { return server.Admit(r); };
  auto served = http::ServeHTTP(listener->fd, server.AsHandler(), std::move(limits));
  Fatal(served ? std::string("servidor encerrado") : served.error().Text());
}
