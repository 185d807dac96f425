/*
 * Exercises retro runs, their sessions and clusters, and chat threads with their messages, on the
 * store that the shared fixture supplies. A test writes through the store functions, then reads
 * back through them or by a raw SQL count, and moves the fixture's clock with SetNow wherever
 * timestamps or ordering matter. Sessions, projects and threads are created before the rows that
 * refer to them, because foreign keys refuse an unknown one. Encoded JSON is compared as a whole
 * string, so key order and null handling are pinned as well as the values.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/json.h"
#include "store/chat.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/retro.h"
#include "store/sessions.h"
#include "store/store_fixture.h"

using namespace kelvra;
using namespace kelvra::store;

namespace {

// Adds makers for the parent rows the retro tests need. They give back only the id, since the
// tests pass nothing else on.
class RetroStore : public StoreTest {
 protected:
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot stand in a
  // function that returns a string. On failure the test is marked failed but runs on with an empty
  // id.
  std::string NewSession() {
    Session rec;
    rec.Adapter = "claude-code";
    rec.Mode = "observed";
    rec.Status = "observed";
    auto s = CreateSession(*store, rec);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? s->ID : "";
  }
  // An all-default RetroRun is enough here; the row takes its creation time from the clock as last
  // set, which the listing test relies on.
  std::string NewRun() {
    auto r = CreateRetroRun(*store, RetroRun{});
    EXPECT_TRUE(r) << r.error().Text();
    return r ? r->ID : "";
  }
};

using ChatStore = StoreTest;

TEST_F(RetroStore, EmptyRunGetsDefaultsAndReadsBackInJsonOrder) {
  SetNow(5000);
  RetroRun rec;
  rec.LLMCalls = 9;  // not the caller's to set
  auto r = CreateRetroRun(*store, rec);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID.size(), 36u);
  // Read the row again instead of trusting the record that creation returned, so the defaults are
  // checked as stored.
  auto got = GetRetroRun(*store, r->ID);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Status, "inventoried");
  EXPECT_EQ(got->Depth, "completa");
  EXPECT_EQ(got->Scope, "{}");
  EXPECT_EQ(got->BudgetPerHour, 0);
  EXPECT_EQ(got->BudgetTotal, 0);
  EXPECT_EQ(got->LLMCalls, 0);
  // Scope is text that happens to hold JSON, so it is encoded as the string "{}" and not as a
  // nested object. Adding, renaming or moving a key in the run's JSON must be matched here.
  EXPECT_EQ(EncodeCompact(ToJson(*got)),
            "{\"id\":\"" + r->ID +
                "\",\"status\":\"inventoried\",\"depth\":\"completa\",\"scope\":\"{}\",\"budget_per_hour\":0,"
                "\"budget_total\":0,\"llm_calls\":0,\"created_at\":5000,\"updated_at\":5000,\"last_error\":\"\","
                "\"pause_reason\":\"\"}");
}

TEST_F(RetroStore, RunUpdatesChangeFieldsAndUnknownIdsAreNotFound) {
  // The clock moves at each stage so the two timestamps can be told apart: creation at 1000 must
  // survive, while 2000 must be replaced by 3000, the time of the last increments.
  SetNow(1000);
  RetroRun rec;
  rec.Status = "scoped";
  rec.Scope = R"({"clis":null})";
  auto r = CreateRetroRun(*store, rec);
  ASSERT_TRUE(r);
  SetNow(2000);
  ASSERT_TRUE(SetRetroRunStatus(*store, r->ID, "clustering"));
  // One call replaces scope, depth and both budgets together. The scope is deliberately not JSON,
  // as the store does not parse it.
  ASSERT_TRUE(SetRetroRunScope(*store, r->ID, "not json", "leve", 5, 50));
  SetNow(3000);
  // Two calls show that the amount is added to the stored count: 0 + 2 + 3 = 5, where a plain
  // overwrite would leave 3.
  ASSERT_TRUE(IncrRunLLMCalls(*store, r->ID, 2));
  ASSERT_TRUE(IncrRunLLMCalls(*store, r->ID, 3));
  auto got = GetRetroRun(*store, r->ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status, "clustering");
  EXPECT_EQ(got->Scope, "not json");  // kept verbatim
  EXPECT_EQ(got->Depth, "leve");
  EXPECT_EQ(got->BudgetPerHour, 5);
  EXPECT_EQ(got->BudgetTotal, 50);
  EXPECT_EQ(got->LLMCalls, 5);
  EXPECT_EQ(got->CreatedAt, 1000);
  EXPECT_EQ(got->UpdatedAt, 3000);

  // An update that matches no row is reported as an error for runs, so a caller can tell a wrong
  // id from a change that was made.
  EXPECT_TRUE(GetRetroRun(*store, "nope").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(SetRetroRunStatus(*store, "nope", "done").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(SetRetroRunScope(*store, "nope", "{}", "leve", 0, 0).error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(IncrRunLLMCalls(*store, "nope", 1).error().Is(ErrorKind::NoRows));
}

TEST_F(RetroStore, RunsListNewestFirst) {
  // With no runs the call succeeds with an empty list, and the list encodes as [] rather than
  // null.
  auto empty = ListRetroRuns(*store);
  ASSERT_TRUE(empty);
  EXPECT_EQ(EncodeCompact(ToJsonList(*empty)), "[]");
  std::vector<std::string> ids;
  // The times are out of step with the insertion order. Newest first gives 300, 200, 100, which is
  // ids[1], ids[2], ids[0]; neither insertion order nor its reverse would pass.
  for (int64_t t : {100, 300, 200}) {
    SetNow(t);
    ids.push_back(NewRun());
  }
  auto all = ListRetroRuns(*store);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].ID, ids[1]);
  EXPECT_EQ((*all)[1].ID, ids[2]);
  EXPECT_EQ((*all)[2].ID, ids[0]);
}

TEST_F(RetroStore, RunSessionsKeepFirstRowAndTrackStates) {
  std::string run = NewRun();
  auto p1 = CreateProject(*store, "Alfa", "");
  auto p2 = CreateProject(*store, "Beta", "");
  ASSERT_TRUE(p1 && p2);
  // Five sessions cover the combinations: ss[0] pending in p1, ss[1] pending with no project,
  // ss[2] pending in p2, ss[3] done in p1 and ss[4] failed in p1.
  std::vector<std::string> ss;
  for (int i = 0; i < 5; ++i) ss.push_back(NewSession());

  ASSERT_TRUE(AddRunSession(*store, run, ss[0], p1->ID));
  ASSERT_TRUE(AddRunSession(*store, run, ss[0], p2->ID));  // second add keeps the first row
  ASSERT_TRUE(AddRunSession(*store, run, ss[1], ""));
  ASSERT_TRUE(AddRunSession(*store, run, ss[2], p2->ID));
  ASSERT_TRUE(AddRunSession(*store, run, ss[3], p1->ID));
  ASSERT_TRUE(AddRunSession(*store, run, ss[4], p1->ID));
  // The pair of counts shows both halves of the rule: the repeated add made no second row, and the
  // one row still names p1, not p2. An empty project id is stored as NULL, as ss[1] shows next.
  EXPECT_EQ(Scalar("SELECT count(*) FROM retro_run_sessions WHERE run_id = ? AND session_id = ?", run, ss[0]), 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM retro_run_sessions WHERE session_id = ? AND project_id = ?", ss[0], p1->ID),
            1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM retro_run_sessions WHERE session_id = ? AND project_id IS NULL", ss[1]), 1);

  // A session with no row fails the foreign key.
  EXPECT_FALSE(AddRunSession(*store, run, "no-such-session", ""));

  SetNow(4242);
  ASSERT_TRUE(MarkRunSessionDone(*store, run, ss[3]));
  ASSERT_TRUE(MarkRunSessionFailed(*store, run, ss[4]));
  ASSERT_TRUE(MarkRunSessionDone(*store, run, "missing"));  // no error for a missing pair
  ASSERT_TRUE(MarkRunSessionFailed(*store, run, "missing"));
  // Done and failed both stamp processed_at, so the column tells when a session was handled, not
  // that it succeeded.
  EXPECT_EQ(Scalar("SELECT processed_at FROM retro_run_sessions WHERE session_id = ?", ss[3]), 4242);
  EXPECT_EQ(Scalar("SELECT processed_at FROM retro_run_sessions WHERE session_id = ?", ss[4]), 4242);

  auto pending = PendingRunSessions(*store, run);
  ASSERT_TRUE(pending);
  std::vector<std::string> want = {ss[0], ss[1], ss[2]};
  // Ids are generated, so their order is not known in advance. The store returns them in ascending
  // order and the vector comparison is order-sensitive, hence the sort here and in the checks
  // below.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*pending, want);

  // Pending with a project only: ss[1] has none, ss[3] is done, ss[4] failed.
  auto by = PendingRunSessionsByProject(*store, run);
  ASSERT_TRUE(by);
  // The key is the project id. Finding ss[0] under p1 confirms again that the second add did not
  // move it.
  std::map<std::string, std::vector<std::string>> want_by = {{p1->ID, {ss[0]}}, {p2->ID, {ss[2]}}};
  EXPECT_EQ(*by, want_by);

  auto counts = CountRunSessions(*store, run);
  ASSERT_TRUE(counts);
  // The five rows split 3 + 1 + 1. The marks on the "missing" session left no trace, as they would
  // otherwise raise done or failed to 2.
  std::map<std::string, int64_t> want_counts = {{"pending", 3}, {"done", 1}, {"failed", 1}};
  EXPECT_EQ(*counts, want_counts);

  // Projects and their sessions count every state.
  auto projects = RunProjects(*store, run);
  ASSERT_TRUE(projects);
  std::vector<std::string> want_projects = {p1->ID, p2->ID};
  std::sort(want_projects.begin(), want_projects.end());
  EXPECT_EQ(*projects, want_projects);
  auto of_p1 = RunProjectSessions(*store, run, p1->ID);
  ASSERT_TRUE(of_p1);
  std::vector<std::string> want_p1 = {ss[0], ss[3], ss[4]};
  std::sort(want_p1.begin(), want_p1.end());
  EXPECT_EQ(*of_p1, want_p1);

  // Moving a session to no project takes it out of the project views.
  ASSERT_TRUE(SetRunSessionProject(*store, run, ss[2], ""));
  ASSERT_TRUE(SetRunSessionProject(*store, run, "missing", p1->ID));
  auto by2 = PendingRunSessionsByProject(*store, run);
  ASSERT_TRUE(by2);
  // ss[2] was the only session p2 had, so its key disappears from the map instead of staying with
  // an empty list. The call for the "missing" session succeeded without adding a row, and p1 is
  // the one project left.
  EXPECT_EQ(by2->count(p2->ID), 0u);
  EXPECT_EQ(RunProjects(*store, run)->size(), 1u);

  // Another run sees none of these.
  std::string other = NewRun();
  EXPECT_TRUE(PendingRunSessions(*store, other)->empty());
  // States without rows are left out of the map, so a caller must treat an absent state as zero.
  EXPECT_TRUE(CountRunSessions(*store, other)->empty());
  EXPECT_TRUE(RunProjects(*store, other)->empty());
}

TEST_F(RetroStore, ClustersDefaultsDecisionsAndJson) {
  std::string run = NewRun();
  auto p = CreateProject(*store, "Alfa", "");
  ASSERT_TRUE(p);
  SetNow(10);
  RetroCluster a;
  a.RunID = run;
  a.Name = "A";
  a.ApprovedProjectID = p->ID;  // not written at creation
  auto ca = CreateRetroCluster(*store, a);
  ASSERT_TRUE(ca) << ca.error().Text();
  // A later creation time for b fixes the expected order of the list below: clusters come oldest
  // first, the opposite of runs.
  SetNow(20);
  RetroCluster b;
  b.RunID = run;
  b.Name = "B";
  b.Description = "d";
  b.ExistingProjectID = p->ID;
  b.Dirs = R"(["/x"])";
  // Dirs and SessionIDs are stored as JSON text. The "s1" here matches no session row and is still
  // accepted, so these ids are not tied by a foreign key.
  b.SessionIDs = R"(["s1"])";
  b.Decision = "approved";
  auto cb = CreateRetroCluster(*store, b);
  ASSERT_TRUE(cb);

  auto ga = GetRetroCluster(*store, ca->ID);
  ASSERT_TRUE(ga);
  EXPECT_EQ(ga->Decision, "pending");
  EXPECT_EQ(ga->Dirs, "[]");
  EXPECT_EQ(ga->SessionIDs, "[]");
  // Both project links are optional: unset reads back as no value and encodes as null, never as an
  // empty string.
  EXPECT_FALSE(ga->ExistingProjectID);
  EXPECT_FALSE(ga->ApprovedProjectID);
  EXPECT_EQ(EncodeCompact(ToJson(*ga)),
            "{\"id\":\"" + ca->ID + "\",\"run_id\":\"" + run +
                "\",\"name\":\"A\",\"description\":\"\",\"existing_project_id\":null,\"dirs\":\"[]\","
                "\"session_ids\":\"[]\",\"decision\":\"pending\",\"approved_project_id\":null,\"created_at\":10}");

  auto list = ListRetroClusters(*store, run);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, ca->ID);
  EXPECT_EQ((*list)[1].ID, cb->ID);
  EXPECT_EQ((*list)[1].ExistingProjectID, p->ID);
  EXPECT_EQ((*list)[1].Dirs, R"(["/x"])");
  EXPECT_TRUE(ListRetroClusters(*store, "none")->empty());

  // The decision and the approved project are written together. Passing an empty id with
  // "discarded" clears the project approved just before, so no stale link outlives the decision.
  ASSERT_TRUE(SetClusterDecision(*store, ca->ID, "approved", p->ID));
  EXPECT_EQ(GetRetroCluster(*store, ca->ID)->ApprovedProjectID, p->ID);
  ASSERT_TRUE(SetClusterDecision(*store, ca->ID, "discarded", ""));
  auto gd = GetRetroCluster(*store, ca->ID);
  ASSERT_TRUE(gd);
  EXPECT_EQ(gd->Decision, "discarded");
  EXPECT_FALSE(gd->ApprovedProjectID);
  EXPECT_NE(EncodeCompact(ToJson(*gd)).find("\"approved_project_id\":null"), std::string::npos);
  // Differs from the run setters, which answer NoRows for an unknown id; a caller that must know
  // has to read the cluster first.
  EXPECT_TRUE(SetClusterDecision(*store, "nope", "approved", ""));  // no error
  EXPECT_TRUE(GetRetroCluster(*store, "nope").error().Is(ErrorKind::NoRows));

  // An existing project that is not there fails the foreign key.
  RetroCluster bad;
  bad.RunID = run;
  bad.Name = "X";
  bad.ExistingProjectID = "no-such-project";
  EXPECT_FALSE(CreateRetroCluster(*store, bad));
}

TEST_F(ChatStore, ThreadsAndMessagesNumberedInOrder) {
  SetNow(100);
  auto t = CreateChatThread(*store, "", "codex", "", "");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Scope, "{}");
  // The second thread is made later, so it would head the list if nothing were said. The appends
  // to t at 300 and 400 are what put t first further down.
  SetNow(200);
  auto u = CreateChatThread(*store, R"({"clis":["codex"]})", "", "m", "Título");
  ASSERT_TRUE(u);
  EXPECT_EQ(EncodeCompact(ToJson(*u)),
            "{\"id\":\"" + u->ID +
                "\",\"scope\":\"{\\\"clis\\\":[\\\"codex\\\"]}\",\"provider\":\"\",\"model\":\"m\",\"title\":"
                "\"Título\",\"created_at\":200,\"updated_at\":200}");

  SetNow(300);
  auto m1 = AppendChatMessage(*store, t->ID, "user", "oi", "");
  ASSERT_TRUE(m1) << m1.error().Text();
  SetNow(400);
  auto m2 = AppendChatMessage(*store, t->ID, "assistant", "olá", R"(["s1"])");
  ASSERT_TRUE(m2);
  // Numbering starts at 1 within the thread, and empty sources are stored as an empty JSON array.
  EXPECT_EQ(m1->Seq, 1);
  EXPECT_EQ(m1->Sources, "[]");
  EXPECT_EQ(m2->Seq, 2);
  // Neither status nor suggestions was passed to the append; "ok" and "[]" are what such a message
  // gets.
  EXPECT_EQ(EncodeCompact(ToJson(*m2)),
            "{\"thread_id\":\"" + t->ID +
                "\",\"seq\":2,\"role\":\"assistant\",\"content\":\"olá\",\"sources\":"
                "\"[\\\"s1\\\"]\",\"created_at\":400,\"status\":\"ok\",\"suggestions\":\"[]\"}");

  auto msgs = ListChatMessages(*store, t->ID);
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), 2u);
  EXPECT_EQ((*msgs)[0].Content, "oi");
  EXPECT_EQ((*msgs)[1].Content, "olá");
  auto got = GetChatThread(*store, t->ID);
  ASSERT_TRUE(got);
  // An append also touches its thread: updated_at moves to the message's own time, 400 here.
  EXPECT_EQ(got->UpdatedAt, (*msgs)[1].CreatedAt);

  // The thread that just spoke comes first.
  auto threads = ListChatThreads(*store);
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 2u);
  EXPECT_EQ((*threads)[0].ID, t->ID);
  EXPECT_EQ((*threads)[1].ID, u->ID);

  // Listing does not tell a silent thread from an unknown one; both give an empty list. Only
  // fetching the thread reports NoRows.
  EXPECT_TRUE(ListChatMessages(*store, u->ID)->empty());
  EXPECT_TRUE(ListChatMessages(*store, "nope")->empty());
  EXPECT_TRUE(GetChatThread(*store, "nope").error().Is(ErrorKind::NoRows));
  EXPECT_FALSE(AppendChatMessage(*store, "nope", "user", "x", ""));  // foreign key
  // Still the two messages of t: the refused append left nothing behind.
  EXPECT_EQ(Scalar("SELECT count(*) FROM chat_messages"), 2);
}

TEST_F(ChatStore, ConcurrentAppendsNeverCollide) {
  auto t = CreateChatThread(*store, "", "", "", "");
  ASSERT_TRUE(t);
  constexpr int kThreads = 8, kEach = 25;
  // One slot per worker, sized before the threads start, lets each record its errors without a
  // lock.
  std::vector<std::vector<std::string>> errors(kThreads);
  {
    // The inner block ends the workers' lifetime: a jthread joins in its destructor, so errors and
    // the message list are read only after the last append.
    std::vector<std::jthread> workers;
    // The worker number is captured by value, since the loop variable changes while the threads
    // run. Together with the counter it makes each text unique, such as "3:17".
    for (int w = 0; w < kThreads; ++w)
      workers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          auto m = AppendChatMessage(*store, t->ID, "user", std::to_string(w) + ":" + std::to_string(i), "");
          if (!m) errors[w].push_back(m.error().Text());
        }
      });
  }
  // gtest evaluates the streamed part only when the check fails, so front() is never called on an
  // empty vector.
  for (const auto& e : errors) EXPECT_TRUE(e.empty()) << e.front();
  auto msgs = ListChatMessages(*store, t->ID);
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), size_t{kThreads * kEach});
  std::set<std::string> contents;
  // The list must carry 1 to 200 without a gap or a repeat. The set of texts then shows that all
  // 200 messages are distinct, so none was stored twice in place of another.
  for (size_t i = 0; i < msgs->size(); ++i) {
    EXPECT_EQ((*msgs)[i].Seq, static_cast<int64_t>(i + 1));
    contents.insert((*msgs)[i].Content);
  }
  EXPECT_EQ(contents.size(), size_t{kThreads * kEach});
}

}  // namespace
