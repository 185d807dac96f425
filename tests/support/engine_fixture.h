// The distillation engine over a real store and a clock that moves a
// millisecond at every reading, asking either a scripted model or the real
// headless runner over the fake agent CLIs (with `claude` replaced by a
// test's own wrapper script, which hands over to the fake). Shared by the
// engine's tests and the retrospective's.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "adapter/defaults.h"
#include "adapter/registry.h"
#include "bus/bus.h"
#include "core/clock.h"
#include "distill/engine.h"
#include "headless/runner.h"
#include "knowledge/service.h"
#include "store/store.h"
#include "support/fakes.h"
#include "support/knowledge_services.h"

namespace testing_adapter {

class EngineFixture : public ::testing::Test {
 protected:
  // The engine asks the real headless runner. `wrapper` becomes bin/claude,
  // found before the fakes; it reaches the fake as $REAL_CLAUDE. Every
  // headless answer is "[]" unless a test says.
  void StartEngine(const char* wrapper) {
    using namespace std::chrono_literals;
    UseFakes(env_, record.path);
    WriteText(bin / "claude", wrapper);
    sfs::permissions(bin / "claude", sfs::perms::owner_all);
    env_.Set("PATH", bin.path + ":" + ::getenv("PATH"));
    env_.Set("REAL_CLAUDE", FakesDir() + "/claude");
    env_.Set("TMPDIR", tmp.path);
    env_.Set("FAKE_ANSWER", "[]");
    for (const char* k : {"FAKE_EXIT", "FAKE_SLEEP"}) env_.Unset(k);
    OpenStore();
    kelvra::adapter::RegisterDefaults(reg, {"", data.path});
    runner = std::make_unique<kelvra::headless::Runner>(st.get(), &reg, 60s);
    MakeEngine(runner->AsAsk());
  }
  // The engine asks `ask` (a scripted model); no program runs.
  void StartEngineAsking(kelvra::headless::Ask ask) {
    OpenStore();
    MakeEngine(std::move(ask));
  }
  void TearDown() override { kelvra::SetClockForTest({}); }

  std::atomic<int64_t> now_{1'800'000'000'000};
  TempDir record, tmp, data, bin;
  EnvGuard env_;
  std::unique_ptr<kelvra::store::Store> st;
  kelvra::adapter::Registry reg;
  kelvra::bus::Bus bus;
  std::unique_ptr<kelvra::headless::Runner> runner;
  std::unique_ptr<KnowledgeServices> knowledge;
  std::unique_ptr<kelvra::distill::Engine> engine;
  std::unique_ptr<kelvra::bus::Subscription> events;

 private:
  void OpenStore() {
    kelvra::SetClockForTest([this] { return now_.fetch_add(1); });
    auto s = kelvra::store::Store::Open(data / "kelvra.db");
    ASSERT_TRUE(s) << s.error().Text();
    st = std::move(*s);
  }
  void MakeEngine(kelvra::headless::Ask ask) {
    knowledge = std::make_unique<KnowledgeServices>(st.get(), nullptr, &bus);
    engine = std::make_unique<kelvra::distill::Engine>(st.get(), knowledge.get(), std::move(ask), &bus);
    events = std::make_unique<kelvra::bus::Subscription>(bus.Subscribe());
  }
};

}  // namespace testing_adapter
