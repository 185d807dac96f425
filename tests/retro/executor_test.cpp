// Running a retrospective run: batches of a project through the real engine
// and headless runner over a fake agent CLI that answers, hangs or fails on
// demand; pausing and cancelling a call in progress, failed batches, a
// restart mid-run, the call budgets (batches, clustering, synthesis), one
// loop per run, and status writes that the loop never overwrites.
#include "retro/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "adapter/defaults.h"
#include "adapter/registry.h"
#include "bus/bus.h"
#include "bus/events.h"
#include "core/clock.h"
#include "distill/engine.h"
#include "headless/runner.h"
#include "knowledge/service.h"
#include "retro/call_budget.h"
#include "retro/service.h"
#include "store/projects.h"
#include "store/retro.h"
#include "store/sessions.h"
#include "store/store.h"
#include "store/suggestions.h"
#include "support/engine_fixture.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace testing_adapter;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kHourMs = 3600 * 1000;

// Stands in for the fake claude: keeps each headless prompt as calls/<n> and
// behaves as ctrl/mode.<n> says: "hang" (sleeps until killed), "wait" (until
// ctrl/go exists), "fail" (exits 1); otherwise it answers.
constexpr const char* kWrapper = R"(#!/bin/sh
case " $* " in *" -p "*) ;; *) exec "$REAL_CLAUDE" "$@" ;; esac
n=$(( $(ls "$CALLS_DIR" | wc -l) + 1 ))
cat > "$CALLS_DIR/$n"
mode=answer
[ -f "$CTRL_DIR/mode.$n" ] && mode=$(cat "$CTRL_DIR/mode.$n")
case "$mode" in
  hang) touch "$CTRL_DIR/started.$n"; exec sleep 600 ;;
  wait) touch "$CTRL_DIR/started.$n"; while [ ! -f "$CTRL_DIR/go" ]; do sleep 0.05; done ;;
  fail) FAKE_EXIT=1; export FAKE_EXIT ;;
esac
exec "$REAL_CLAUDE" "$@" < "$CALLS_DIR/$n"
)";

class ExecutorTest : public EngineFixture {
 protected:
  void SetUp() override {
    sfs::create_directories(bin / "calls");
    sfs::create_directories(bin / "ctrl");
    StartEngine(kWrapper);
    env_.Set("CALLS_DIR", bin / "calls");
    env_.Set("CTRL_DIR", bin / "ctrl");
    svc = NewService();
  }
  void TearDown() override {
    svc.reset();
    EngineFixture::TearDown();
  }

  // A service over the test's store, whose batches, synthesis, consolidation
  // and default model calls are observed.
  std::unique_ptr<retro::Service> NewService() {
    retro::ServiceDeps d;
    d.store = st.get();
    d.bus = &bus;
    d.knowledge = knowledge.get();
    d.ask = [this](std::stop_token stop, const headless::Question&) -> Result<std::string> {
      ++asked;
      if (on_ask) on_ask();
      // As the headless runner: a call whose token fired is killed.
      if (stop.stop_requested()) return Fail(Error("execução cancelada", ErrorKind::Canceled));
      return std::string("[]");
    };
    d.distill = [this, real = retro::EngineBatches(engine.get())](std::stop_token stop, const std::string& project,
                                                                  const std::vector<std::string>& ids,
                                                                  const distill::AnalyzeOpts& opts) -> Status {
      int now = ++in_flight;
      int seen = max_in_flight.load();
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      auto r = real(stop, project, ids, opts);
      if (stop.stop_requested()) ++stopped_batches;
      --in_flight;
      return r;
    };
    d.synthesize = [this](std::stop_token stop, const std::string& run_id, headless::Ask ask) -> Status {
      synth_status.push_back(store::GetRetroRun(*st, run_id)->Status);
      if (synth_asks) {
        auto answer = ask(stop, {.prompt = "síntese"});
        if (!answer) return Fail(answer.error());
      }
      return Ok();
    };
    d.consolidate = [this](const std::string& run_id) -> Status {
      consolidate_status.push_back(store::GetRetroRun(*st, run_id)->Status);
      if (on_consolidate) on_consolidate(run_id);
      return Ok();
    };
    return std::make_unique<retro::Service>(std::move(d));
  }

  std::string Project(const std::string& name) { return store::CreateProject(*st, name, "")->ID; }
  // A session worth a model call (its transcript reports a failure).
  std::string Session(const std::string& project, const std::string& extra = "") {
    store::Session rec;
    rec.ProjectID = project;
    rec.Adapter = "claude-code";
    rec.Mode = "observed";
    rec.Status = "observed";
    auto s = store::CreateSession(*st, rec);
    EXPECT_TRUE(s) << s.error().Text();
    EXPECT_TRUE(store::AppendTranscriptEvent(*st, s->ID, "user", "text", "o build falhou com erro " + extra, 0, 0));
    return s->ID;
  }
  // A clustered run over `per_project` sessions of each of the given projects.
  std::string NewRun(const std::vector<std::pair<std::string, int>>& per_project, const std::string& depth = "completa",
                     int64_t per_hour = 0, int64_t total = 0) {
    store::RetroRun rec;
    rec.Status = "clustered";
    auto r = store::CreateRetroRun(*st, rec);
    EXPECT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(store::SetRetroRunScope(*st, r->ID, "{}", depth, per_hour, total));
    for (const auto& [project, n] : per_project)
      for (int i = 0; i < n; ++i) EXPECT_TRUE(store::AddRunSession(*st, r->ID, Session(project), project));
    return r->ID;
  }

  void Mode(int call, const std::string& mode) { WriteText(bin / ("ctrl/mode." + std::to_string(call)), mode); }
  // Waits until model call `n` hangs or waits; false if it never does.
  bool CallStarted(int n) {
    for (int i = 0; i < 3000 && !sfs::exists(bin / ("ctrl/started." + std::to_string(n))); ++i)
      std::this_thread::sleep_for(10ms);
    return sfs::exists(bin / ("ctrl/started." + std::to_string(n)));
  }
  void Go() { WriteText(bin / "ctrl/go", ""); }
  int Calls() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : sfs::directory_iterator(bin / "calls")) ++n;
    return n;
  }

  store::RetroRun Run(const std::string& id) { return *store::GetRetroRun(*st, id); }
  std::map<std::string, int64_t> States(const std::string& id) { return *store::CountRunSessions(*st, id); }
  // The retro.run.* events published since the last call, in order.
  std::vector<std::pair<std::string, Json>> RunEvents() {
    std::vector<std::pair<std::string, Json>> out;
    while (auto e = events->TryNext())
      if (e->Type.rfind("retro.run.", 0) == 0) out.emplace_back(e->Type, e->Payload);
    return out;
  }
  static std::vector<Json> OfType(const std::vector<std::pair<std::string, Json>>& evs, std::string_view type) {
    std::vector<Json> out;
    for (const auto& [t, p] : evs)
      if (t == type) out.push_back(p);
    return out;
  }

  std::unique_ptr<retro::Service> svc;

  std::atomic<int> asked{0}, in_flight{0}, max_in_flight{0}, stopped_batches{0};
  bool synth_asks = false;
  std::vector<std::string> synth_status, consolidate_status;
  std::function<void(const std::string&)> on_consolidate;
  std::function<void()> on_ask;  // runs inside each default model call
};

}  // namespace

TEST_F(ExecutorTest, FullRunDistilsEveryBatchThenPostProcessesBeforeDone) {
  struct Case {
    std::string depth;
    bool synthesised_and_scanned;
  };
  for (const Case& c : {Case{"completa", true}, Case{"leve", false}}) {
    SCOPED_TRACE(c.depth);
    sfs::remove_all(bin / "calls");
    sfs::create_directories(bin / "calls");
    synth_status.clear();
    consolidate_status.clear();
    const std::string a = Project("Loja " + c.depth), b = Project("Site " + c.depth);
    const std::string run = NewRun({{a, 6}, {b, 2}}, c.depth);
    // A leaked token in one transcript: the full depth's secret scan finds it.
    const std::string leaky = Session(a, "token ghp_Q7wErTy8UiOp9AsDfGh0Jk");
    ASSERT_TRUE(store::AddRunSession(*st, run, leaky, a));
    RunEvents();

    auto r = svc->Start({}, run);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, "done");
    EXPECT_EQ(Run(run).Status, "done");
    EXPECT_EQ(States(run), (std::map<std::string, int64_t>{{"done", 9}}));
    // a: 5 + 2 sessions, b: 2 sessions; each batch one model call, counted.
    EXPECT_EQ(Calls(), 3);
    EXPECT_EQ(Run(run).LLMCalls, 3);
    EXPECT_EQ(Run(run).LastError, "");

    // The post-processing ran while the run was still running: done came after it.
    EXPECT_EQ(consolidate_status, std::vector<std::string>{"running"});
    EXPECT_EQ(synth_status,
              c.synthesised_and_scanned ? std::vector<std::string>{"running"} : std::vector<std::string>{});
    store::SuggestionFilter f;
    f.type = "secret.detected";
    f.project_id = a;
    f.limit = -1;
    EXPECT_EQ(store::ListSuggestions(*st, f)->empty(), !c.synthesised_and_scanned);

    auto evs = RunEvents();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.front().first, bus::events::kRetroRunStarted);
    EXPECT_EQ(evs.back().first, bus::events::kRetroRunFinished);
    auto progress = OfType(evs, bus::events::kRetroRunProgress);
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.front()["done"], 0);
    EXPECT_EQ(progress.front()["total"], 9);
    EXPECT_EQ(progress.back()["done"], 9);
    EXPECT_TRUE(OfType(evs, bus::events::kRetroRunPaused).empty());

    // Resuming the finished run repeats neither a batch nor the synthesis.
    auto again = svc->Resume({}, run);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(*again, "done");
    EXPECT_EQ(Calls(), 3);
    EXPECT_EQ(synth_status.size(), c.synthesised_and_scanned ? 1u : 0u);
  }
}

TEST_F(ExecutorTest, PauseAndCancelKillTheCallInProgressAndItsBatchStaysPending) {
  struct Case {
    std::string action;
    std::string status;
  };
  for (const Case& c : {Case{"pause", "paused"}, Case{"cancel", "canceled"}}) {
    SCOPED_TRACE(c.action);
    sfs::remove_all(bin / "calls");
    sfs::remove_all(bin / "ctrl");
    sfs::create_directories(bin / "calls");
    sfs::create_directories(bin / "ctrl");
    stopped_batches = 0;
    const std::string run = NewRun({{Project("P " + c.action), 3}});
    Mode(1, "hang");
    Result<std::string> result = std::string();
    std::thread loop([&] { result = svc->Start({}, run); });
    ASSERT_TRUE(CallStarted(1));
    RunEvents();
    ASSERT_TRUE(c.action == "pause" ? svc->Pause(run) : svc->Cancel(run));
    loop.join();

    ASSERT_TRUE(result) << result.error().Text();
    EXPECT_EQ(*result, c.status);
    EXPECT_EQ(stopped_batches.load(), 1);  // the call's stop token fired
    EXPECT_EQ(Run(run).Status, c.status);
    EXPECT_EQ(States(run), (std::map<std::string, int64_t>{{"pending", 3}}));
    EXPECT_EQ(Run(run).LastError, "");
    EXPECT_EQ(Run(run).PauseReason, c.action == "pause" ? "usuario" : "");
    EXPECT_TRUE(OfType(RunEvents(), bus::events::kRetroRunPaused).empty());  // the user paused: no failure

    // Resuming goes on from the pending batch.
    auto resumed = svc->Resume({}, run);
    ASSERT_TRUE(resumed) << resumed.error().Text();
    EXPECT_EQ(*resumed, "done");
    EXPECT_EQ(States(run), (std::map<std::string, int64_t>{{"done", 3}}));
    EXPECT_EQ(Calls(), 2);
  }
}

TEST_F(ExecutorTest, AFailedBatchPausesWithItsErrorAndASecondFailureGivesItUp) {
  const std::string run = NewRun({{Project("Loja"), 7}});
  Mode(1, "fail");
  Mode(2, "fail");
  RunEvents();

  auto first = svc->Start({}, run);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, "paused");
  auto after = Run(run);
  EXPECT_EQ(after.Status, "paused");
  EXPECT_NE(after.LastError, "");
  EXPECT_EQ(States(run), (std::map<std::string, int64_t>{{"pending", 7}}));
  auto paused = OfType(RunEvents(), bus::events::kRetroRunPaused);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0]["reason"], "erro");
  EXPECT_EQ(paused[0]["error"], after.LastError);

  // The same batch fails again: its five sessions are given up, the other batch is distilled.
  auto second = svc->Resume({}, run);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*second, "done");
  EXPECT_EQ(Run(run).Status, "done");
  EXPECT_EQ(States(run), (std::map<std::string, int64_t>{{"done", 2}, {"failed", 5}}));
  EXPECT_EQ(Calls(), 3);
  EXPECT_EQ(OfType(RunEvents(), bus::events::kRetroRunPaused).size(), 0u);
}

TEST_F(ExecutorTest, ARestartPausesTheRunningRunAndResumeSkipsFinishedBatches) {
  const std::string run = NewRun({{Project("Loja"), 7}}, "completa", 0, 1);
  auto first = svc->Start({}, run);  // one batch, then the total budget stops it
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_EQ(*first, "paused");
  ASSERT_EQ(Calls(), 1);
  // The process died while the run was running.
  ASSERT_TRUE(store::SetRetroRunStatus(*st, run, "running"));
  ASSERT_TRUE(store::SetRetroRunScope(*st, run, "{}", "completa", 0, 0));
  svc.reset();
  RunEvents();

  svc = NewService();
  EXPECT_EQ(svc->RecoverInterrupted(), 1);
  EXPECT_EQ(Run(run).Status, "paused");
  EXPECT_EQ(Run(run).LastError, "servidor reiniciado");
  EXPECT_EQ(Run(run).PauseReason, "servidor reiniciado");
  auto paused = OfType(RunEvents(), bus::events::kRetroRunPaused);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0]["reason"], "servidor reiniciado");

  auto resumed = svc->Resume({}, run);
  ASSERT_TRUE(resumed) << resumed.error().Text();
  EXPECT_EQ(*resumed, "done");
  EXPECT_EQ(Calls(), 2);  // only the batch still pending
  EXPECT_EQ(States(run), (std::map<std::string, int64_t>{{"done", 7}}));
  EXPECT_EQ(Run(run).LastError, "");
  EXPECT_EQ(Run(run).PauseReason, "");
}

TEST_F(ExecutorTest, ExhaustedBudgetsPauseBeforeTheCallWithTheirReason) {
  // The total: two calls of three batches.
  const std::string total = NewRun({{Project("A"), 1}, {Project("B"), 1}, {Project("C"), 1}}, "completa", 0, 2);
  RunEvents();
  auto r = svc->Start({}, total);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "paused");
  EXPECT_EQ(Calls(), 2);
  EXPECT_EQ(Run(total).LLMCalls, 2);
  EXPECT_EQ(States(total), (std::map<std::string, int64_t>{{"done", 2}, {"pending", 1}}));
  auto paused = OfType(RunEvents(), bus::events::kRetroRunPaused);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0]["reason"], "budget_total");
  EXPECT_EQ(Run(total).PauseReason, "budget_total");  // kept with the run for a page opened later

  // The hour is shared by every run: those two calls exhaust another run's hourly budget of 2.
  const std::string hourly = NewRun({{Project("D"), 1}}, "leve", 2, 0);
  r = svc->Start({}, hourly);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "paused");
  EXPECT_EQ(Calls(), 2);
  paused = OfType(RunEvents(), bus::events::kRetroRunPaused);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0]["reason"], "budget_per_hour");
  // An hour later those calls no longer count.
  now_ += kHourMs;
  r = svc->Resume({}, hourly);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "done");
  EXPECT_EQ(Calls(), 3);
}

TEST_F(ExecutorTest, ClusteringAndSynthesisCallsGoThroughTheBudget) {
  // Re-clustering a run whose budget is spent asks nothing.
  const std::string folder_project = Project("A");
  ASSERT_TRUE(store::AddProjectDir(*st, folder_project, "/src/a"));
  const std::string spent = NewRun({{folder_project, 1}}, "completa", 0, 1);
  ASSERT_TRUE(store::IncrRunLLMCalls(*st, spent, 1));
  auto clustered = svc->Cluster({}, spent);
  ASSERT_FALSE(clustered);
  EXPECT_NE(clustered.error().Text().find("budget_total"), std::string::npos) << clustered.error().Text();
  EXPECT_EQ(asked.load(), 0);
  // The refused proposal leaves the run as it was, with the reason.
  auto kept = store::GetRetroRun(*st, spent);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Status, "clustered");
  EXPECT_EQ(kept->LastError, clustered.error().Text());

  // Synthesis refused by the budget: the run pauses instead of finishing.
  synth_asks = true;
  const std::string run = NewRun({{Project("B"), 1}}, "completa", 0, 1);
  RunEvents();
  auto r = svc->Start({}, run);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "paused");
  EXPECT_EQ(asked.load(), 0);
  EXPECT_TRUE(consolidate_status.empty());
  auto paused = OfType(RunEvents(), bus::events::kRetroRunPaused);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0]["reason"], "budget_total");
  EXPECT_EQ(Run(run).PauseReason, "budget_total");
  // With room again, Resume synthesises (one call, in the hour) and finishes.
  ASSERT_TRUE(store::SetRetroRunScope(*st, run, "{}", "completa", 0, 0));
  r = svc->Resume({}, run);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "done");
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(svc->Budget().CallsInHour(NowMs()), 2);  // the batch call and the synthesis call
  EXPECT_EQ(Calls(), 1);
}

TEST_F(ExecutorTest, TwoResumesAtOnceMakeOneLoop) {
  const std::string run = NewRun({{Project("Loja"), 7}});
  ASSERT_TRUE(store::SetRetroRunStatus(*st, run, "paused"));
  Mode(1, "wait");
  std::barrier together(2);
  std::vector<Result<std::string>> results(2, std::string());
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      together.arrive_and_wait();
      results[i] = svc->Resume({}, run);
    });
  ASSERT_TRUE(CallStarted(1));
  Go();
  for (auto& t : threads) t.join();

  for (const auto& r : results) ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Run(run).Status, "done");
  EXPECT_EQ(Calls(), 2);  // each batch once
  EXPECT_EQ(max_in_flight.load(), 1);
  EXPECT_EQ(States(run), (std::map<std::string, int64_t>{{"done", 7}}));
}

TEST_F(ExecutorTest, AResumeRightAfterAPauseIsNeverLeftWithoutALoop) {
  const std::string run = NewRun({{Project("Loja"), 7}});
  Mode(1, "hang");
  Result<std::string> started = std::string(), resumed = std::string();
  std::thread loop([&] { started = svc->Start({}, run); });
  ASSERT_TRUE(CallStarted(1));
  ASSERT_TRUE(svc->Pause(run));
  std::thread again([&] { resumed = svc->Resume({}, run); });
  loop.join();
  again.join();
  ASSERT_TRUE(started) << started.error().Text();
  ASSERT_TRUE(resumed) << resumed.error().Text();
  EXPECT_EQ(Run(run).Status, "done");
  EXPECT_EQ(States(run), (std::map<std::string, int64_t>{{"done", 7}}));
  EXPECT_EQ(Calls(), 3);  // the killed call, then each batch once
  EXPECT_EQ(max_in_flight.load(), 1);
}

TEST_F(ExecutorTest, StatusWritesDuringARunAreNeverOverwrittenByDone) {
  // Clustering is refused while the loop runs.
  const std::string run = NewRun({{Project("Loja"), 2}});
  Mode(1, "wait");
  Result<std::string> result = std::string();
  std::thread loop([&] { result = svc->Start({}, run); });
  ASSERT_TRUE(CallStarted(1));
  auto clustered = svc->Cluster({}, run);
  ASSERT_FALSE(clustered);
  EXPECT_TRUE(clustered.error().Is(ErrorKind::Conflict));
  EXPECT_EQ(Run(run).Status, "running");
  Go();
  loop.join();
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(*result, "done");

  // A pause while the post-processing runs keeps the run paused.
  const std::string other = NewRun({{Project("Site"), 1}});
  on_consolidate = [this](const std::string& id) { ASSERT_TRUE(svc->Pause(id)); };
  RunEvents();
  auto r = svc->Start({}, other);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "paused");
  EXPECT_EQ(Run(other).Status, "paused");
  EXPECT_TRUE(OfType(RunEvents(), bus::events::kRetroRunFinished).empty());
  on_consolidate = nullptr;

  // A pause or cancel while the clustering model answers kills the call and
  // stands: nothing is stored and "clustered" is not written over it.
  struct Case {
    std::string status;
    std::function<Status(const std::string&)> act;
  } cases[] = {
      {"paused", [this](const std::string& id) { return svc->Pause(id); }},
      {"canceled", [this](const std::string& id) { return svc->Cancel(id); }},
  };
  for (const auto& c : cases) {
    const std::string project = Project("Pastas " + c.status);
    ASSERT_TRUE(store::AddProjectDir(*st, project, "/src/" + c.status));
    const std::string id = NewRun({{project, 1}});
    on_ask = [&] { ASSERT_TRUE(c.act(id)); };
    const int before = asked.load();
    auto st_cluster = svc->Cluster({}, id);
    ASSERT_FALSE(st_cluster) << c.status;
    EXPECT_TRUE(st_cluster.error().Is(ErrorKind::Canceled)) << st_cluster.error().Text();
    EXPECT_EQ(asked.load(), before + 1) << c.status;
    EXPECT_EQ(Run(id).Status, c.status);
    EXPECT_TRUE(store::ListRetroClusters(*st, id)->empty()) << c.status;
  }
  on_ask = nullptr;
}
