// A launcher over real pseudo-terminals with a shell standing in for an agent
// CLI (adapter id "shell"), for the tests of launches and of what builds on them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/registry.h"
#include "bus/bus.h"
#include "sessions/launcher.h"
#include "sessions/manager.h"
#include "store/sessions.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "workspace/workspace.h"

using namespace kelvra;
using namespace std::chrono_literals;

// An agent CLI stand-in: /bin/sh prints the size of its primer and where it
// runs, then waits. It counts context measurements.
class ShellAdapter final : public adapter::Adapter {
 public:
  std::string program = "/bin/sh";
  mutable std::atomic<int> measured{0};

  Result<adapter::CmdSpec> BuildInteractive(const adapter::SpawnOpts& o) const override {
    adapter::CmdSpec c;
    c.Path = program;
    c.Args = {"-c", "printf 'primer=%s cwd=%s\\n' \"${#1}\" \"$PWD\"; sleep 30", "sh", o.Primer};
    c.Dir = o.WorkingDir;
    return c;
  }
  adapter::Caps Capabilities() const override { return {}; }
  adapter::ContextUse ContextUsage(const adapter::SessionRef&) const override {
    ++measured;
    return {10, 100, true};
  }
  Result<adapter::Installed> Detect() const override { return adapter::Installed{}; }
  Result<std::vector<adapter::ExternalSession>> DiscoverSessions(int64_t) const override {
    return std::vector<adapter::ExternalSession>{};
  }
  std::string ID() const override { return "shell"; }
  adapter::Partial<std::vector<adapter::TranscriptEvent>> ReadTranscript(const adapter::SessionRef&) const override {
    return {};
  }
  adapter::Partial<std::string> RunHeadless(std::stop_token, const std::string&,
                                            const adapter::HeadlessOpts&) const override {
    return {};
  }
};

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    st = std::move(*store::Store::Open(dir.File("kelvra.db")));
    st->SetDataDir(dir.path.string());
    shell = std::make_shared<ShellAdapter>();
    adapters.Register("shell", shell);
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    terminals = std::make_unique<sessions::Manager>(st.get(), &bus);
    launcher = std::make_unique<sessions::Launcher>(st.get(), &bus, &adapters, &ws, terminals.get(), 7719);
  }
  void TearDown() override {
    terminals.reset();  // kills what still runs
  }

  // Output of a session's terminal until `needle` shows (or 10 s pass).
  std::string OutputWith(const std::string& id, const std::string& needle) {
    std::mutex mu;
    std::string out;
    auto unsubscribe = terminals->Subscribe(id, [&](const sessions::Chunk& c) {
      std::lock_guard lk(mu);
      out += *c;
    });
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lk(mu);
        if (out.find(needle) != std::string::npos) break;
      }
      std::this_thread::sleep_for(50ms);
    }
    unsubscribe();
    return out;
  }
  bool ContextStored(const std::string& id) {
    for (int i = 0; i < 200; ++i) {
      if (store::GetSession(*st, id)->ContextUsed == 10) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::vector<std::string> EventTypes() {
    std::vector<std::string> types;
    while (auto ev = events->TryNext()) types.push_back(ev->Type);
    return types;
  }

  TempDir dir;
  std::unique_ptr<store::Store> st;
  workspace::Manager ws{dir.path.string()};
  bus::Bus bus;
  std::unique_ptr<bus::Subscription> events;
  adapter::Registry adapters;
  std::shared_ptr<ShellAdapter> shell;
  std::unique_ptr<sessions::Manager> terminals;
  std::unique_ptr<sessions::Launcher> launcher;
};
