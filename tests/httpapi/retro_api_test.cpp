// The retrospective endpoints in process: runs planned and listed, unknown
// runs and clusters answered 404, bad bodies 400, the background tasks
// answering at once, and every route 503 while the service is absent.
#include <memory>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "bus/events.h"
#include "retro/consolidator.h"
#include "retro/jobs.h"
#include "retro/service.h"
#include "store/retro.h"
#include "store/sessions.h"

namespace {

using kelvra::Json;
namespace retro = kelvra::retro;

// Replaces the base fixture's server with one that has the retrospective parts wired in. These
// parts hold raw pointers to each other and to the base fixture's store, bus and knowledge
// service, so the fixture owns them all and decides the order in which they go.
class RetroApiTest : public ApiTest {
 protected:
  void SetUp() override {
    // Must come first: it prepares the store, knowledge service and server that the rest of this
    // method reads.
    ApiTest::SetUp();
    retro::ServiceDeps sd;
    sd.store = st.get();
    sd.bus = &bus;
    sd.knowledge = knowledge.get();
    // No observed CLI and a model that proposes nothing: runs are planned empty.
    sd.ask = [](std::stop_token, const kelvra::headless::Question&) -> kelvra::Result<std::string> {
      return std::string("[]");
    };
    // The dependencies are moved into the service, so sd must not be read after this line.
    service = std::make_unique<retro::Service>(std::move(sd));
    consolidator = std::make_unique<retro::Consolidator>(st.get(), knowledge.get());
    // Takes a copy of the existing server's dependencies and adds only the three retrospective
    // pointers, so every other route keeps the base wiring. Being a copy, it stays valid when the
    // assignment below destroys the old server.
    kelvra::httpapi::Deps d = server->deps();
    jobs = std::make_unique<retro::Jobs>(service.get(), &bus);
    d.retro = service.get();
    d.consolidator = consolidator.get();
    d.retro_jobs = jobs.get();
    server = std::make_unique<kelvra::httpapi::Server>(d, false);
  }
  // The server and the background tasks go before the service they use.
  void TearDown() override {
    server.reset();
    jobs.reset();
  }

  // Posts a planning request and returns the parsed answer. It uses EXPECT because ASSERT can only
  // be used in functions returning void, so after a failure the caller goes on with whatever JSON
  // came back.
  Json NewRun(const Json& body) {
    auto a = Call("POST", "/api/retro/runs", body.dump());
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json;
  }

  // Members are destroyed in reverse order, so the service outlives the jobs that point to it, and
  // all three go before the base fixture's members.
  std::unique_ptr<retro::Service> service;
  std::unique_ptr<retro::Consolidator> consolidator;
  std::unique_ptr<retro::Jobs> jobs;
};

TEST_F(RetroApiTest, RunsAreListedPlannedAndReusedWithTheNewBudgets) {
  auto empty = Call("GET", "/api/retro/runs");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.json, Json::array());

  Json first =
      NewRun(Json{{"scope", {{"window_days", 30}}}, {"depth", ""}, {"budget_per_hour", 5}, {"budget_total", 50}});
  // The run itself, with what planning restored and could not read.
  EXPECT_FALSE(first.contains("run")) << first.dump();
  // An empty depth is accepted and replaced by the default, "completa", which the answer spells
  // out.
  EXPECT_EQ(first["depth"], "completa");
  EXPECT_EQ(first["budget_per_hour"], 5);
  EXPECT_EQ(first["budget_total"], 50);
  EXPECT_EQ(first["last_error"], "");
  EXPECT_EQ(first["restored"], 0);
  EXPECT_EQ(first["unreadable"], Json::array());
  std::string id = first["id"].get<std::string>();

  // The same scope while the run is open: the same run, with the second request's depth and budgets.
  Json again =
      NewRun(Json{{"scope", {{"window_days", 30}}}, {"depth", "leve"}, {"budget_per_hour", 7}, {"budget_total", 70}});
  // The scope alone decides whether an open run is reused: depth and both budgets differ here and
  // the id is still the same.
  EXPECT_EQ(again["id"], id);
  EXPECT_EQ(again["depth"], "leve");
  EXPECT_EQ(again["budget_per_hour"], 7);
  EXPECT_EQ(again["budget_total"], 70);

  auto list = Call("GET", "/api/retro/runs");
  ASSERT_EQ(list.status, 200);
  // A single entry shows that the second request updated the first run instead of adding another
  // one with the same scope.
  ASSERT_EQ(list.json.size(), 1u) << list.body;
  EXPECT_EQ(list.json[0]["id"], id);

  auto one = Call("GET", "/api/retro/runs/" + id);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json["id"], id);
  EXPECT_TRUE(one.json.contains("last_error"));
  // The three counters are present even when they are zero, so a client can read them without
  // checking for missing members.
  EXPECT_EQ(one.json["sessions"], (Json{{"pending", 0}, {"done", 0}, {"failed", 0}}));
  // The planning answer is the run's own record with two members more.
  Json planned = again, read = one.json;
  planned.erase("restored");
  planned.erase("unreadable");
  // The session counts exist only in the read, just as the two members removed above exist only in
  // the planning answer. Whatever is left must match exactly.
  read.erase("sessions");
  EXPECT_EQ(planned, read);

  auto clusters = Call("GET", "/api/retro/runs/" + id + "/clusters");
  ASSERT_EQ(clusters.status, 200) << clusters.body;
  EXPECT_EQ(clusters.json, Json::array());

  // Nothing to review yet.
  auto batch = Call("GET", "/api/retro/runs/" + id + "/batch");
  ASSERT_EQ(batch.status, 200) << batch.body;
  // Having no batch is a normal state: the answer is 200 with a JSON null, unlike the 404 for an
  // unknown run.
  EXPECT_TRUE(batch.json.is_null()) << batch.body;

  // A paused run can still be canceled. After each change the status is read back with a separate
  // GET, so it is the saved state that is checked and not just the answer of the action.
  auto paused = Call("POST", "/api/retro/runs/" + id + "/pause");
  ASSERT_EQ(paused.status, 200) << paused.body;
  EXPECT_EQ(paused.json["status"], "paused");
  EXPECT_EQ(Call("GET", "/api/retro/runs/" + id).json["status"], "paused");
  auto canceled = Call("POST", "/api/retro/runs/" + id + "/cancel");
  ASSERT_EQ(canceled.status, 200) << canceled.body;
  EXPECT_EQ(Call("GET", "/api/retro/runs/" + id).json["status"], "canceled");
}

TEST_F(RetroApiTest, UnknownRunsAndClustersAnswer404) {
  // Complete on purpose: without one of these members the bulk route could answer 400, and the row
  // would no longer test the lookup of the run. The merge row carries cluster_ids for the same
  // reason.
  const Json bulk = Json{{"project_id", "p"}, {"type", "memory"}, {"action", "accepted"}};
  struct Case {
    std::string method, target, body, error;
  } cases[] = {
      {"GET", "/api/retro/runs/nenhuma", "", "run não encontrada"},
      {"POST", "/api/retro/runs/nenhuma/pause", "", "run não encontrada"},
      {"POST", "/api/retro/runs/nenhuma/cancel", "", "run não encontrada"},
      {"POST", "/api/retro/runs/nenhuma/cluster", "", "run não encontrada"},
      {"GET", "/api/retro/runs/nenhuma/clusters", "", "run não encontrada"},
      {"GET", "/api/retro/runs/nenhuma/uncovered", "", "run não encontrada"},
      {"GET", "/api/retro/runs/nenhuma/batch", "", "run não encontrada"},
      {"POST", "/api/retro/runs/nenhuma/merge", R"({"cluster_ids":["c1"],"name":"x"})", "run não encontrada"},
      {"POST", "/api/retro/runs/nenhuma/bulk", bulk.dump(), "run não encontrada"},
      {"POST", "/api/retro/clusters/nenhum/approve", R"({"rename":"x"})", "cluster não encontrado"},
      {"POST", "/api/retro/clusters/nenhum/discard", "", "cluster não encontrado"},
  };
  for (const auto& c : cases) {
    auto a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, 404) << c.method << " " << c.target << ": " << a.body;
    // Comparing the whole object means the error must be its only member. The text also tells
    // apart which lookup failed, the run or the cluster.
    EXPECT_EQ(a.json, (Json{{"error", c.error}})) << c.target;
  }
}

TEST_F(RetroApiTest, BadBodiesAnswer400) {
  // The merge and bulk rows need a run that exists, or they could end in a 404 before their bodies
  // matter. An empty scope is enough to plan one.
  std::string id = NewRun(Json{{"scope", Json::object()}})["id"].get<std::string>();
  // Planning reports broken JSON and members of the wrong type alike as "corpo inválido". Merge
  // and bulk have no such message: for them a body that cannot be read counts as one without the
  // required members, so "{" and an empty cluster_ids give the same answer.
  struct Case {
    std::string target, body, error;
  } cases[] = {
      {"/api/retro/runs", "{", "corpo inválido"},
      {"/api/retro/runs", R"({"scope":{"window_days":"trinta"}})", "corpo inválido"},
      {"/api/retro/runs", R"({"budget_total":"muito"})", "corpo inválido"},
      {"/api/retro/runs/" + id + "/merge", R"({"cluster_ids":[]})", "cluster_ids obrigatório"},
      {"/api/retro/runs/" + id + "/merge", "{", "cluster_ids obrigatório"},
      {"/api/retro/runs/" + id + "/bulk", R"({"project_id":"p","type":"memory"})",
       "project_id, type e action obrigatórios"},
      {"/api/retro/runs/" + id + "/bulk", "[1]", "project_id, type e action obrigatórios"},
  };
  for (const auto& c : cases) {
    auto a = Call("POST", c.target, c.body);
    EXPECT_EQ(a.status, 400) << c.target << " " << c.body << ": " << a.body;
    EXPECT_EQ(a.json, (Json{{"error", c.error}})) << c.target << " " << c.body;
  }
  // An action the review does not know is refused and decides nothing.
  auto a = Call("POST", "/api/retro/runs/" + id + "/bulk",
                Json{{"project_id", "p"}, {"type", "memory"}, {"action", "talvez"}}.dump());
  // The three required members are all there, so this refusal comes from the value "talvez"
  // itself. The wording is left open, and only a string is required.
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_TRUE(a.json["error"].is_string()) << a.body;
}

TEST_F(RetroApiTest, BackgroundTasksAnswerAtOnce) {
  // A start of a run that does not exist still answers 202: the failure shows only in the run's status.
  auto start = Call("POST", "/api/retro/runs/nenhuma/start");
  EXPECT_EQ(start.status, 202) << start.body;
  EXPECT_EQ(start.json, (Json{{"status", "running"}}));
  auto resume = Call("POST", "/api/retro/runs/nenhuma/resume");
  EXPECT_EQ(resume.status, 202) << resume.body;
  EXPECT_EQ(resume.json, (Json{{"status", "running"}}));

  // With no observed CLI the inventory is empty, at once or in the background.
  auto now = Call("POST", "/api/retro/inventory", R"({"window_days":30})");
  // The direct form answers 200 with the result in the body, while the background form below
  // answers 202 and delivers the same figures in an event.
  ASSERT_EQ(now.status, 200) << now.body;
  EXPECT_EQ(now.json["estimated_invocations"], 0);
  EXPECT_EQ(now.json["per_cli"], Json::object());

  // Drops what the calls above have published so far, so that the loop starts close to the scan it
  // waits for.
  Events();
  auto scan = Call("POST", "/api/retro/inventory/start", R"({"window_days":30})");
  EXPECT_EQ(scan.status, 202) << scan.body;
  EXPECT_EQ(scan.json, (Json{{"status", "scanning"}}));
  // The bus is shared with the run tasks started above, so events of other types may come in
  // between and are skipped. The loop ends on the inventory event.
  for (;;) {
    auto ev = events->Next();
    // Ends the test when no event is delivered. Going on would read through an empty result.
    ASSERT_TRUE(ev);
    if (ev->Type != kelvra::bus::events::kRetroInventoryDone) continue;
    EXPECT_EQ(ev->Payload["estimated_invocations"], 0) << ev->Payload.dump();
    // An empty inventory has to arrive as a success with zero, not as a failure.
    EXPECT_FALSE(ev->Payload.contains("error")) << ev->Payload.dump();
    break;
  }
}

// The folders a run still leaves out: pending sessions whose folder no
// pending or approved cluster lists; a discarded cluster covers nothing and a
// processed session is no longer counted.
TEST_F(RetroApiTest, UncoveredListsTheFoldersNoStandingClusterCovers) {
  // The run, sessions and clusters are made directly in the store because planning in this fixture
  // observes no CLI and so would attach no sessions.
  auto run = kelvra::store::CreateRetroRun(*st, kelvra::store::RetroRun{});
  ASSERT_TRUE(run) << run.error().Text();
  // Creates an observed session for the folder and attaches it to the run. The id is returned for
  // the one session that is later marked as done.
  auto session = [&](const std::string& dir) {
    kelvra::store::Session rec;
    rec.Adapter = "claude-code";
    rec.Mode = "observed";
    rec.Status = "observed";
    rec.SourceDir = dir;
    auto s = kelvra::store::CreateSession(*st, rec);
    EXPECT_TRUE(s) << s.error().Text();
    EXPECT_TRUE(kelvra::store::AddRunSession(*st, run->ID, s->ID, ""));
    return s->ID;
  };
  // The folders are stored as JSON text. No decision is set here, so a new cluster counts as
  // pending until SetClusterDecision changes it.
  auto cluster = [&](const Json& dirs) {
    kelvra::store::RetroCluster rec;
    rec.RunID = run->ID;
    rec.Name = "c";
    rec.Dirs = dirs.dump();
    auto c = kelvra::store::CreateRetroCluster(*st, rec);
    EXPECT_TRUE(c) << c.error().Text();
    return c->ID;
  };
  const std::string target = "/api/retro/runs/" + run->ID + "/uncovered";
  // Asks again on each call, so every expectation below sees the store as the steps before it left
  // it.
  auto uncovered = [&] {
    auto a = Call("GET", target);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json;
  };

  EXPECT_EQ(uncovered(), Json::array()) << "a run without sessions leaves nothing out";

  session("/home/dev/zeta");
  session("/home/dev/alpha");
  session("/home/dev/alpha");
  std::string beta = session("/home/dev/beta");
  session("/home/dev/gamma");
  // Sessions are grouped by folder: the two in alpha become one entry with a count of 2. Zeta was
  // inserted first and comes last, so the order is not that of insertion.
  EXPECT_EQ(uncovered(), Json::parse(R"([{"dir":"/home/dev/alpha","sessions":2},{"dir":"/home/dev/beta","sessions":1},
    {"dir":"/home/dev/gamma","sessions":1},{"dir":"/home/dev/zeta","sessions":1}])"));

  // Braces around one string make an array with one element, so the stored text is
  // ["/home/dev/alpha"] and not a bare string.
  cluster(Json{"/home/dev/alpha"});
  std::string approved = cluster(Json{"/home/dev/gamma", "/home/dev/elsewhere"});
  std::string discarded = cluster(Json{"/home/dev/zeta"});
  ASSERT_TRUE(kelvra::store::SetClusterDecision(*st, approved, "approved", ""));
  ASSERT_TRUE(kelvra::store::SetClusterDecision(*st, discarded, "discarded", ""));
  // Alpha is covered by a pending cluster and gamma by an approved one. Zeta stays because its
  // cluster was discarded, and beta because no cluster lists it. The folder "elsewhere" has no
  // session and so does not appear.
  EXPECT_EQ(uncovered(),
            Json::parse(R"([{"dir":"/home/dev/beta","sessions":1},{"dir":"/home/dev/zeta","sessions":1}])"));

  // A processed session is no longer waiting for a cluster.
  ASSERT_TRUE(kelvra::store::MarkRunSessionDone(*st, run->ID, beta));
  EXPECT_EQ(uncovered(), Json::parse(R"([{"dir":"/home/dev/zeta","sessions":1}])"));

  // A new pending cluster covers zeta even though the discarded one still lists the same folder:
  // one standing cluster is enough.
  cluster(Json{"/home/dev/zeta"});
  EXPECT_EQ(uncovered(), Json::array()) << "every folder covered";
}

// The base fixture's server, which has no retrospective service.
class RetroApiAbsentTest : public ApiTest {};

TEST_F(RetroApiAbsentTest, EveryRouteAnswers503WithoutTheService) {
  // The ids belong to nothing and the body is an empty object, so a route that looked up its run
  // or checked its members first would answer 404 or 400. The 503 has to be decided before either.
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/retro/inventory"},
           {"POST", "/api/retro/inventory/start"},
           {"POST", "/api/retro/runs"},
           {"GET", "/api/retro/runs"},
           {"GET", "/api/retro/runs/r1"},
           {"POST", "/api/retro/runs/r1/start"},
           {"POST", "/api/retro/runs/r1/pause"},
           {"GET", "/api/retro/runs/r1/batch"},
           {"GET", "/api/retro/runs/r1/uncovered"},
           {"POST", "/api/retro/runs/r1/bulk"},
           {"POST", "/api/retro/clusters/c1/approve"},
       }) {
    auto a = Call(method, target, "{}");
    EXPECT_EQ(a.status, 503) << method << " " << target;
    EXPECT_EQ(a.json, (Json{{"error", "retrospectiva indisponível"}})) << target;
  }
}

}  // namespace
