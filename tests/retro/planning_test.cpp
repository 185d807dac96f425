// The inventory of the CLIs' history and the planning of a retrospective run,
// over small CLIs of the test whose transcripts are files read on demand.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/registry.h"
#include "core/json.h"
#include "importer/importer.h"
#include "importer/passes.h"
#include "retro/inventory.h"
#include "retro/planner.h"
#include "store/retro.h"
#include "store/sessions.h"
#include "store/store_fixture.h"

using namespace kelvra;
namespace sfs = std::filesystem;

namespace {

constexpr int64_t kDay = 24LL * 3600 * 1000;

// A CLI of the test: the sessions it stored, each transcript a file with one
// event per line, read only when asked for.
class TestCli : public adapter::Adapter, public adapter::ProgressDiscoverer {
 public:
  TestCli(std::string id, std::string root) : id_(std::move(id)), root_(std::move(root)) {
    sfs::create_directories(root_);
  }

  // Writes the session's transcript and makes it discoverable.
  std::string Add(const std::string& ref, const std::string& dir, int64_t updated_at,
                  const std::vector<std::string>& lines) {
    adapter::ExternalSession s;
    s.Adapter = id_;
    s.ExternalRef = ref;
    s.Title = ref;
    s.Dir = dir;
    s.Path = root_ + "/" + ref + ".txt";
    s.StartedAt = updated_at - 1000;
    s.UpdatedAt = updated_at;
    std::ofstream out(s.Path, std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
    sessions_.push_back(s);
    return s.Path;
  }
  void AppendLine(const std::string& ref, const std::string& line) {
    std::ofstream(root_ + "/" + ref + ".txt", std::ios::app) << line << '\n';
    for (auto& s : sessions_)
      if (s.ExternalRef == ref) s.UpdatedAt += 1;
  }
  void FailDiscovery(bool f) { fail_discovery_ = f; }

  std::string ID() const override { return id_; }
  Result<std::vector<adapter::ExternalSession>> DiscoverSessions(int64_t since_ms) const override {
    if (fail_discovery_) return Fail("disco ilegível");
    std::vector<adapter::ExternalSession> out;
    for (const auto& s : sessions_)
      if (since_ms == 0 || s.UpdatedAt >= since_ms) out.push_back(s);
    return out;
  }
  Result<std::vector<adapter::ExternalSession>> DiscoverSessionsProgress(
      int64_t since_ms, const adapter::Progress& progress) const override {
    auto all = DiscoverSessions(since_ms);
    if (all && progress)
      for (size_t i = 0; i < all->size(); ++i) progress(static_cast<int>(i + 1), static_cast<int>(all->size()));
    return all;
  }
  adapter::Partial<std::vector<adapter::TranscriptEvent>> ReadTranscript(
      const adapter::SessionRef& ref) const override {
    adapter::Partial<std::vector<adapter::TranscriptEvent>> out;
    out.status = Lines(ref, [&](adapter::TranscriptEvent&& e) {
      out.Value.push_back(std::move(e));
      return true;
    });
    return out;
  }

  Result<adapter::CmdSpec> BuildInteractive(const adapter::SpawnOpts&) const override {
    return Fail(adapter::ErrNotSupported());
  }
  adapter::Caps Capabilities() const override { return {}; }
  adapter::ContextUse ContextUsage(const adapter::SessionRef&) const override { return {}; }
  Result<adapter::Installed> Detect() const override { return adapter::Installed{}; }
  adapter::Partial<std::string> RunHeadless(std::stop_token, const std::string&,
                                            const adapter::HeadlessOpts&) const override {
    return {"", Fail(adapter::ErrNotSupported())};
  }

 protected:
  // Odd lines are the user's, even ones the assistant's.
  Status Lines(const adapter::SessionRef& ref, const std::function<bool(adapter::TranscriptEvent&&)>& fn) const {
    std::ifstream in(ref.Path);
    if (!in) return Fail("arquivo ausente");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      adapter::TranscriptEvent e{.Role = ++n % 2 ? "user" : "assistant", .Kind = "text", .Content = line};
      if (!fn(std::move(e))) break;
    }
    return Ok();
  }

 private:
  std::string id_, root_;
  std::vector<adapter::ExternalSession> sessions_;
  bool fail_discovery_ = false;
};

// The same CLI handing its transcripts over event by event.
class StreamingCli : public TestCli, public adapter::TranscriptStreamer {
 public:
  using TestCli::TestCli;
  Status StreamTranscript(const adapter::SessionRef& ref,
                          const std::function<bool(adapter::TranscriptEvent&&)>& on_event) const override {
    ++streamed;
    return Lines(ref, on_event);
  }
  mutable int streamed = 0;
};

class RetroPlanning : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    alpha = std::make_shared<TestCli>("alpha", dir.File("alpha"));
    beta = std::make_shared<StreamingCli>("beta", dir.File("beta"));
    empty = std::make_shared<TestCli>("empty", dir.File("empty"));
    registry.Register("alpha", alpha);
    registry.Register("beta", beta);
    registry.Register("empty", empty);
    imp = std::make_unique<importer::Importer>(store.get(), nullptr);
    passes = std::make_unique<importer::Passes>(imp.get(), &registry, nullptr,
                                                std::vector<std::string>{"alpha", "beta", "empty"});
    planner = std::make_unique<retro::Planner>(store.get(), passes.get(), Observers());
  }
  void TearDown() override {
    planner.reset();
    passes.reset();
    StoreTest::TearDown();
  }

  std::vector<const adapter::Adapter*> Observers() { return {alpha.get(), beta.get(), empty.get()}; }

  std::string IDOf(const std::string& ref) {
    auto id = store::SessionIDByExternalRef(*store, ref);
    EXPECT_TRUE(id && !id->empty()) << ref;
    return id ? *id : "";
  }
  std::set<std::string> Pending(const std::string& run) {
    auto p = store::PendingRunSessions(*store, run);
    EXPECT_TRUE(p) << p.error().Text();
    return p ? std::set<std::string>(p->begin(), p->end()) : std::set<std::string>{};
  }
  std::set<std::string> IDs(std::initializer_list<std::string> refs) {
    std::set<std::string> out;
    for (const auto& r : refs) out.insert(IDOf(r));
    return out;
  }
  std::vector<std::string> Contents(const std::string& session_id) {
    auto evs = store::ListTranscriptEvents(*store, session_id);
    EXPECT_TRUE(evs);
    std::vector<std::string> out;
    if (evs)
      for (const auto& e : *evs) out.push_back(e.Role + ":" + e.Content);
    return out;
  }
  retro::PlanResult Plan(const retro::Scope& sc) {
    auto r = planner->Plan(sc);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : retro::PlanResult{};
  }

  adapter::Registry registry;
  std::shared_ptr<TestCli> alpha, empty;
  std::shared_ptr<StreamingCli> beta;
  std::unique_ptr<importer::Importer> imp;
  std::unique_ptr<importer::Passes> passes;
  std::unique_ptr<retro::Planner> planner;
};

using RetroInventory = RetroPlanning;

TEST_F(RetroInventory, CountsPerCliFoldersAndEstimateWithinTheWindow) {
  const int64_t now = Now();
  alpha->Add("a1", "/w/proj", now - 1 * kDay, {"oi"});
  alpha->Add("a2", "/w/proj", now - 3 * kDay, {"oi"});
  alpha->Add("a3", "", now - 40 * kDay, {"oi"});  // outside a 30-day window
  beta->Add("b1", "/w/proj", now - 2 * kDay, {"oi"});
  beta->Add("b2", "/w/other", now - 50 * kDay, {"oi"});
  // Everything so far is held by the store, a1 also analysed.
  passes->RunNow({"alpha", "beta"});
  ASSERT_TRUE(store::MarkSessionAnalyzed(*store, IDOf("a1")));
  alpha->Add("a4", "/w/proj", now - 5 * kDay, {"oi"});  // discovered after the import

  struct Case {
    int64_t window_days;
    std::map<std::string, std::vector<int64_t>> per_cli;  // sessions, known, oldest, newest
    std::map<std::pair<std::string, std::string>, int64_t> folders;
    int64_t estimate;
  };
  const Case cases[] = {
      {0,
       {{"alpha", {4, 3, now - 40 * kDay, now - kDay}},
        {"beta", {2, 2, now - 50 * kDay, now - 2 * kDay}},
        {"empty", {0, 0, 0, 0}}},
       {{{"alpha", "/w/proj"}, 3}, {{"beta", "/w/proj"}, 1}, {{"beta", "/w/other"}, 1}},
       5},
      {30,
       {{"alpha", {3, 2, now - 5 * kDay, now - kDay}},
        {"beta", {1, 1, now - 2 * kDay, now - 2 * kDay}},
        {"empty", {0, 0, 0, 0}}},
       {{{"alpha", "/w/proj"}, 3}, {{"beta", "/w/proj"}, 1}},
       3},
  };
  retro::Inventory inv(store.get(), Observers());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window_days);
    std::map<std::string, std::pair<int, int>> progress;
    auto rep = inv.Scan(WindowStartMs(c.window_days), [&](const std::string& cli, int done, int total) {
      progress[cli] = {done, total};
    });
    ASSERT_TRUE(rep) << rep.error().Text();
    std::map<std::string, std::vector<int64_t>> per_cli;
    for (const auto& [id, ci] : rep->PerCLI) per_cli[id] = {ci.Sessions, ci.AlreadyKnown, ci.OldestMs, ci.NewestMs};
    EXPECT_EQ(per_cli, c.per_cli);
    std::map<std::pair<std::string, std::string>, int64_t> folders;
    for (const auto& f : rep->Folders) folders[{f.CLI, f.Dir}] += f.Sessions;
    EXPECT_EQ(folders, c.folders);
    EXPECT_EQ(rep->Folders.size(), c.folders.size());  // one group per (CLI, folder)
    EXPECT_EQ(rep->EstimatedInvocations, c.estimate);
    // Every CLI here reports progress; the last report is the whole list.
    EXPECT_EQ(progress["alpha"],
              std::make_pair(static_cast<int>(c.per_cli.at("alpha")[0]), static_cast<int>(c.per_cli.at("alpha")[0])));
    EXPECT_EQ(progress.count("empty"), 0u);
  }
}

TEST_F(RetroInventory, JsonFormAndFailures) {
  retro::Inventory only_empty(store.get(), {empty.get()});
  auto rep = only_empty.Scan(0);
  ASSERT_TRUE(rep);
  EXPECT_EQ(EncodeCompact(ToJson(*rep)),
            R"({"per_cli":{"empty":{"sessions":0,"already_known":0,"oldest_ms":0,"newest_ms":0}},)"
            R"("folders":null,"estimated_invocations":0})");

  alpha->Add("a1", "/w/x", Now(), {"oi"});
  retro::Inventory both(store.get(), {alpha.get(), beta.get()});
  auto two = both.Scan(0);
  ASSERT_TRUE(two);
  EXPECT_EQ(EncodeCompact(ToJson(*two)),
            R"({"per_cli":{"alpha":{"sessions":1,"already_known":0,"oldest_ms":)" + std::to_string(Now()) +
                R"(,"newest_ms":)" + std::to_string(Now()) +
                R"(},"beta":{"sessions":0,"already_known":0,"oldest_ms":0,"newest_ms":0}},)"
                R"("folders":[{"dir":"/w/x","sessions":1,"cli":"alpha"}],"estimated_invocations":1})");

  beta->FailDiscovery(true);
  auto failed = both.Scan(0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "disco ilegível");
}

TEST(RetroWindow, StartsThatManyCalendarDaysBackInLocalTime) {
  const char* old_tz = getenv("TZ");
  std::optional<std::string> saved = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  struct Case {
    const char* tz;
    int64_t now_ms;
    int64_t days;
    int64_t want_ms;
  };
  // 2026-04-10 10:00:00.250 UTC; in Berlin 30 days back crosses the start of
  // summer time, so the same clock time is one hour less than 30 × 24 h back.
  const int64_t now = 1775815200250;
  const Case cases[] = {
      {"UTC", now, 30, now - 30 * kDay},
      {"Europe/Berlin", now, 30, now - 30 * kDay + 3600 * 1000},
      {"Europe/Berlin", now, 1, now - kDay},
      {"UTC", now, 0, 0},
      {"UTC", now, -3, 0},
      // Beyond a hundred years: the whole history, never an overflowed date.
      {"UTC", now, 36501, 0},
      {"UTC", now, 999999999999, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.days));
    setenv("TZ", c.tz, 1);
    tzset();
    SetClockForTest([&] { return c.now_ms; });
    EXPECT_EQ(WindowStartMs(c.days), c.want_ms);
  }
  SetClockForTest(nullptr);
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(RetroScope, StoredTextKeepsOrderAndTellsAbsentFromEmpty) {
  struct Case {
    retro::Scope scope;
    std::string text;
  };
  const Case cases[] = {
      {{}, R"({"clis":null,"dirs":null,"window_days":0,"adapter":"","model":""})"},
      {{std::vector<std::string>{}, std::vector<std::string>{}, 0, "", ""},
       R"({"clis":[],"dirs":[],"window_days":0,"adapter":"","model":""})"},
      {{std::vector<std::string>{"codex", "pidev"}, std::nullopt, 30, "claude-code", "opus"},
       R"({"clis":["codex","pidev"],"dirs":null,"window_days":30,"adapter":"claude-code","model":"opus"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retro::EncodeScope(c.scope), c.text);
    // Read back from a body, the scope is stored the same way.
    auto back = retro::ScopeFromJson(Json::parse(c.text));
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(retro::EncodeScope(*back), c.text);
  }
  auto missing = retro::ScopeFromJson(Json::parse(R"({"window_days":7})"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->CLIs);
  EXPECT_EQ(missing->WindowDays, 7);
  EXPECT_FALSE(retro::ScopeFromJson(Json::parse(R"({"clis":"codex"})")));
}

TEST_F(RetroPlanning, ImportsAndRecordsTheSessionsInScope) {
  const int64_t now = Now();
  alpha->Add("a1", "/w/proj", now - kDay, {"pergunta", "resposta"});
  alpha->Add("a2", "/w/proj/sub", now - kDay, {"oi"});  // a subfolder is another folder
  alpha->Add("a3", "/w/proj", now - 60 * kDay, {"oi"});
  beta->Add("b1", "/w/proj", now - 2 * kDay, {"oi"});
  beta->Add("b2", "/w/other", now - 2 * kDay, {"oi"});

  retro::Scope sc;
  sc.Dirs = std::vector<std::string>{"/w/proj"};
  sc.WindowDays = 30;
  auto plan = Plan(sc);
  EXPECT_EQ(plan.Run.Status, "scoped");
  EXPECT_EQ(plan.Run.Depth, "completa");
  EXPECT_EQ(plan.Run.Scope, retro::EncodeScope(sc));
  // Every session of the CLIs is imported, whatever its age or folder.
  EXPECT_EQ(store::ListSessions(*store, "")->size(), 5u);
  EXPECT_EQ(Contents(IDOf("a1")), (std::vector<std::string>{"user:pergunta", "assistant:resposta"}));
  EXPECT_EQ(Pending(plan.Run.ID), IDs({"a1", "b1"}));
  EXPECT_TRUE(plan.Unreadable.empty());

  // Only the named CLIs; an id that names no CLI adds nothing.
  retro::Scope only_beta;
  only_beta.CLIs = std::vector<std::string>{"beta", "nope"};
  EXPECT_EQ(Pending(Plan(only_beta).Run.ID), IDs({"b1", "b2"}));
  retro::Scope nobody;
  nobody.CLIs = std::vector<std::string>{"nope"};
  auto none = Plan(nobody);
  EXPECT_EQ(none.Run.Status, "scoped");
  EXPECT_TRUE(Pending(none.Run.ID).empty());
  EXPECT_EQ(store::ListRetroRuns(*store)->size(), 3u);
}

TEST_F(RetroPlanning, ImportFailureCreatesNoRun) {
  alpha->Add("a1", "/w", Now(), {"oi"});
  alpha->FailDiscovery(true);
  auto r = planner->Plan(retro::Scope{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("disco ilegível"), std::string::npos) << r.error().Text();
  EXPECT_TRUE(store::ListRetroRuns(*store)->empty());
}

TEST_F(RetroPlanning, SameScopeReusesTheOpenRunAndAddsNewSessionsWhileScoped) {
  const int64_t now = Now();
  alpha->Add("a1", "/w", now - kDay, {"oi"});
  alpha->Add("a2", "/w", now - kDay, {"oi"});
  retro::Scope sc;
  sc.CLIs = std::vector<std::string>{"alpha"};
  auto first = Plan(sc);
  ASSERT_TRUE(store::MarkRunSessionDone(*store, first.Run.ID, IDOf("a1")));

  // Still scoped: the session found since is imported and added, the rows
  // already there are kept as they are.
  alpha->Add("a3", "/w", now - kDay, {"oi"});
  auto second = Plan(sc);
  EXPECT_EQ(second.Run.ID, first.Run.ID);
  EXPECT_EQ(Pending(first.Run.ID), IDs({"a2", "a3"}));
  EXPECT_EQ((*store::CountRunSessions(*store, first.Run.ID))["done"], 1);

  // A scope that differs only in "clis" absent versus empty is another run.
  retro::Scope all_null, all_empty;
  all_empty.CLIs = std::vector<std::string>{};
  EXPECT_NE(Plan(all_null).Run.ID, Plan(all_empty).Run.ID);

  // Past scoping the run is returned as it is.
  ASSERT_TRUE(store::SetRetroRunStatus(*store, first.Run.ID, "clustered"));
  alpha->Add("a4", "/w", now - kDay, {"oi"});
  auto third = Plan(sc);
  EXPECT_EQ(third.Run.ID, first.Run.ID);
  EXPECT_EQ(third.Run.Status, "clustered");
  EXPECT_EQ(Pending(first.Run.ID), IDs({"a2", "a3"}));

  // A canceled run is closed: the same scope makes a new run.
  ASSERT_TRUE(store::SetRetroRunStatus(*store, first.Run.ID, "canceled"));
  auto fourth = Plan(sc);
  EXPECT_NE(fourth.Run.ID, first.Run.ID);
  EXPECT_EQ(Pending(fourth.Run.ID), IDs({"a1", "a2", "a3", "a4"}));
}

TEST_F(RetroPlanning, PrunedTranscriptsAreStoredAgainAndUnreadableOnesCounted) {
  const int64_t now = Now();
  alpha->Add("a1", "/w", now - kDay, {"um", "dois", "três"});
  beta->Add("b1", "/w", now - kDay, {"quatro", "cinco"});
  std::string gone = alpha->Add("a2", "/w", now - kDay, {"seis"});
  alpha->Add("a3", "/w", now - kDay, {"sete"});
  retro::Scope sc;
  auto first = Plan(sc);
  const std::string a1 = IDOf("a1"), b1 = IDOf("b1"), a2 = IDOf("a2"), a3 = IDOf("a3");
  const auto a1_before = Contents(a1), b1_before = Contents(b1);
  ASSERT_EQ(a1_before.size(), 3u);

  // Retention prunes three; one of them can no longer be read.
  for (const auto& id : {a1, b1, a2}) ASSERT_TRUE(store::PruneSessionTranscript(*store, id));
  sfs::remove(gone);
  passes->RunNow();  // an import pass leaves pruned transcripts pruned
  EXPECT_TRUE(Contents(a1).empty());

  // A new run of the same history.
  ASSERT_TRUE(store::SetRetroRunStatus(*store, first.Run.ID, "done"));
  beta->streamed = 0;
  auto plan = Plan(sc);
  EXPECT_NE(plan.Run.ID, first.Run.ID);
  EXPECT_EQ(plan.Restored, 2);
  EXPECT_EQ(plan.Unreadable, std::vector<std::string>{a2});
  EXPECT_EQ(plan.UnreadableCount(), 1);
  EXPECT_EQ(Contents(a1), a1_before);
  EXPECT_EQ(Contents(b1), b1_before);
  EXPECT_EQ(beta->streamed, 1);  // read event by event when the CLI can
  EXPECT_FALSE(store::GetSession(*store, a1)->TranscriptPruned);
  EXPECT_FALSE(store::GetSession(*store, b1)->TranscriptPruned);
  EXPECT_TRUE(store::GetSession(*store, a2)->TranscriptPruned);
  // The unreadable session is not analysed empty.
  EXPECT_EQ(Pending(plan.Run.ID), (std::set<std::string>{a1, b1, a3}));

  // Later imports continue after the events stored again.
  alpha->AppendLine("a1", "quatro");
  passes->RunNow({"alpha"});
  auto grown = a1_before;
  grown.push_back("assistant:quatro");
  EXPECT_EQ(Contents(a1), grown);

  // Planning the scoped run again restores nothing twice and counts the unreadable one again.
  auto again = Plan(sc);
  EXPECT_EQ(again.Run.ID, plan.Run.ID);
  EXPECT_EQ(again.Restored, 0);
  EXPECT_EQ(again.Unreadable, std::vector<std::string>{a2});
}

}  // namespace
