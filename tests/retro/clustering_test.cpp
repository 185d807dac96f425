// Clustering a retrospective run's folders into projects and the user's
// answer to the clusters: prompts within the byte budget, the proposals of
// several prompts joined, all-or-nothing storage, proposals naming unknown
// projects, and approve / merge / discard on the run's session rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <set>

#include "adapter/defaults.h"
#include "adapter/registry.h"
#include "bus/bus.h"
#include "bus/events.h"
#include "core/clock.h"
#include "core/json.h"
#include "headless/runner.h"
#include "knowledge/commit.h"
#include "retro/approver.h"
#include "retro/cluster_prompt.h"
#include "retro/cluster_proposals.h"
#include "retro/clusterer.h"
#include "store/projects.h"
#include "store/retro.h"
#include "store/sessions.h"
#include "store/store.h"
#include "support/fakes.h"
#include "support/scripted_model.h"
#include "support/temp_dir.h"

using namespace kelvra;
using testing_adapter::ScriptedModel;
using namespace std::chrono_literals;

namespace {

// The fixed opening and closing of a prompt. Tests compare both ends with them, to show that
// fitting the budget never cuts the instructions.
constexpr std::string_view kHead = "Você organiza um histórico de sessões de codificação em projetos.\n";
constexpr std::string_view kTail =
    "\nResponda APENAS um array JSON de objetos com campos: name, description, dirs (array dos caminhos de pasta "
    "acima), existing_project_id (string vazia se novo).\n";

// Clusters store their folders and session ids as the text of a JSON array; this turns it back
// into strings and throws if the text is something else.
std::vector<std::string> List(const std::string& json_text) {
  return Json::parse(json_text).get<std::vector<std::string>>();
}

// The folders a prompt lists, in order (each line "- \"<dir>\" | ...").
std::vector<std::string> PromptFolders(const std::string& prompt) {
  std::vector<std::string> out;
  // The match starts at the line break before the heading, so searching from at + 1 finds the end
  // of the heading line, and the walk begins with the line after it.
  size_t at = prompt.find("\nPastas (");
  for (size_t nl = prompt.find('\n', at + 1); nl != std::string::npos; nl = prompt.find('\n', nl + 1)) {
    if (prompt.compare(nl + 1, 3, "- \"") != 0) continue;
    // The name starts four characters past the line break, after the dash, the space and the
    // quote, and runs to the next quote. The line - "/src/web" | 2 sessões gives /src/web. A
    // folder name with a quote in it would be cut short, so the tests use none.
    size_t end = prompt.find('"', nl + 4);
    out.push_back(prompt.substr(nl + 4, end - nl - 4));
  }
  return out;
}

std::string Proposal(const std::string& name, const std::vector<std::string>& dirs, const std::string& existing = "",
                     const std::vector<std::string>& session_ids = {}) {
  // Builds one object; callers add the surrounding brackets. The session ids are left out when
  // empty, as a model that answers with folders alone would do.
  Json p{{"name", name}, {"description", "d " + name}, {"dirs", dirs}, {"existing_project_id", existing}};
  if (!session_ids.empty()) p["session_ids"] = session_ids;
  return p.dump();
}

// Holds a store, a bus with one subscriber and a run in status "clustering", which the helpers use
// when no other run is named. The helpers write straight to the store and publish nothing, so
// events seen by a test come from the code under test.
class ClusteringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each reading of the clock advances it by one millisecond, so rows written one after the
    // other get different, rising times. The counter is atomic, so readings from several threads
    // stay distinct.
    SetClockForTest([this] { return now_.fetch_add(1); });
    auto s = store::Store::Open(dir.File("kelvra.db"));
    ASSERT_TRUE(s) << s.error().Text();
    st = std::move(*s);
    st->SetDataDir(dir.path.string());
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    // The committer gets no mirror, so approvals here change the database and publish events
    // without writing project files.
    commits = std::make_unique<knowledge::Committer>(st.get(), nullptr, &bus);
    store::RetroRun rec;
    rec.Status = "clustering";
    auto r = store::CreateRetroRun(*st, rec);
    ASSERT_TRUE(r) << r.error().Text();
    run = r->ID;
  }
  void TearDown() override {
    // The store is closed while the test clock is still in place. The clock must then be removed,
    // because its function reads a member of this fixture.
    st.reset();
    SetClockForTest({});
  }

  std::string Project(const std::string& name, const std::vector<std::string>& dirs = {}) {
    auto p = store::CreateProject(*st, name, "");
    EXPECT_TRUE(p) << p.error().Text();
    for (const auto& d : dirs) EXPECT_TRUE(store::AddProjectDir(*st, p->ID, d));
    return p->ID;
  }
  // A session that ran in `source_dir`, added to the run without project.
  std::string Session(const std::string& source_dir, const std::string& title = "", const std::string& project = "",
                      const std::string& run_id = "") {
    store::Session rec;
    rec.Adapter = "claude-code";
    rec.Mode = "observed";
    rec.Status = "observed";
    rec.SourceDir = source_dir;
    rec.Title = title;
    rec.ProjectID = project;
    auto s = store::CreateSession(*st, rec);
    EXPECT_TRUE(s) << s.error().Text();
    // The run's row gets an empty project even when the session itself has one: the assignment
    // inside a run is separate from the session's own project.
    EXPECT_TRUE(store::AddRunSession(*st, run_id.empty() ? run : run_id, s->ID, ""));
    return s->ID;
  }
  std::vector<store::RetroCluster> Clusters(const std::string& run_id = "") {
    auto list = store::ListRetroClusters(*st, run_id.empty() ? run : run_id);
    EXPECT_TRUE(list) << list.error().Text();
    return list ? *list : std::vector<store::RetroCluster>{};
  }
  store::RetroRun Run() { return *store::GetRetroRun(*st, run); }
  // Maps a project id to the pending sessions the run has assigned to it. Sessions without an
  // assignment do not appear, so the map is empty before the first approval.
  std::map<std::string, std::vector<std::string>> Assigned() { return *store::PendingRunSessionsByProject(*st, run); }
  std::vector<Json> Published(std::string_view type) {
    // Takes everything off the queue and keeps one type, so events of other types are lost.
    // Calling it with an empty type simply clears the queue, and a second call cannot find what
    // the first one dropped.
    std::vector<Json> out;
    while (auto e = events->TryNext())
      if (e->Type == type) out.push_back(e->Payload);
    return out;
  }
  // The run's clusters stored straight away (name, dirs, session ids).
  std::string StoredCluster(const std::string& name, const std::vector<std::string>& dirs,
                            const std::vector<std::string>& sessions, const std::string& run_id = "") {
    // Leaves ExistingProjectID unset, so approving such a cluster creates a project unless one of
    // its folders already belongs to one.
    store::RetroCluster rec;
    rec.RunID = run_id.empty() ? run : run_id;
    rec.Name = name;
    rec.Dirs = Json(dirs).dump();
    rec.SessionIDs = Json(sessions).dump();
    auto c = store::CreateRetroCluster(*st, rec);
    EXPECT_TRUE(c) << c.error().Text();
    return c->ID;
  }

  std::atomic<int64_t> now_{1'800'000'000'000};
  TempDir dir;
  std::unique_ptr<store::Store> st;
  bus::Bus bus;
  std::unique_ptr<bus::Subscription> events;
  std::unique_ptr<knowledge::Committer> commits;
  std::string run;
};

// ---- Reading and joining the model's proposals ----

TEST(ParseClustersTest, ReadsTheArrayAndRefusesAnythingElse) {
  struct Case {
    const char* answer;
    bool ok;
    size_t count;
  };
  // Accepted are an array inside prose or a code fence, an empty array, a null description and
  // absent fields. Refused are a missing or unclosed array, brackets in the wrong order, elements
  // that are not objects and a field of the wrong type.
  const Case cases[] = {
      {R"(Claro! Segue: [{"name":"Loja","dirs":["/a"]}] Espero ter ajudado.)", true, 1},
      {"```json\n[{\"name\":\"A\",\"description\":null},{\"name\":\"B\",\"session_ids\":[\"s\"]}]\n```", true, 2},
      {"[]", true, 0},
      {"", false, 0},
      {"não sei agrupar", false, 0},
      {R"({"name":"Loja"})", false, 0},
      {"] antes [", false, 0},
      {"[1, 2]", false, 0},
      {R"([{"name":"Loja","dirs":"/a"}])", false, 0},
      {R"([{"name":"Loja"},)", false, 0},
  };
  for (const auto& c : cases) {
    auto got = retro::ParseClusters(c.answer);
    EXPECT_EQ(got.has_value(), c.ok) << c.answer;
    // An empty array is a valid answer with no clusters, which is why success and count are
    // checked separately.
    if (got && c.ok) {
      EXPECT_EQ(got->size(), c.count) << c.answer;
    }
  }
  auto one =
      retro::ParseClusters(R"([{"name":"Loja","description":"d","dirs":["/a","/b"],"existing_project_id":"p"}])");
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].dirs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ((*one)[0].existing_project_id, "p");
}

TEST(MergeProposalsTest, JoinsByProjectOrByNameIgnoringCaseAndAccents) {
  using P = retro::ProposedCluster;
  // Eight proposals come down to four: the first and third share a name once case, accents and
  // spacing are ignored, the fourth and fifth share project p1, the last two share a name, and the
  // blank one goes. The sixth stays apart, because its name matches the fourth but its project
  // differs.
  std::vector<P> in = {
      P{.name = "Serviço Web", .description = "primeiro", .dirs = {"/a", "/b"}, .session_ids = {"1", "2"}},
      P{.name = "  ", .dirs = {"/x"}},                                             // blank: dropped
      P{.name = "servico  WEB", .dirs = {"/b", "/c"}, .session_ids = {"2", "3"}},  // same name
      P{.name = "Alfa", .dirs = {"/d"}, .existing_project_id = "p1"},
      P{.name = "Outro nome", .dirs = {"/e"}, .existing_project_id = "p1"},  // same project
      P{.name = "alfa", .dirs = {"/f"}, .existing_project_id = "p2"},        // same name, other project
      P{.name = "Beta", .dirs = {"/g"}},
      P{.name = "BETA", .dirs = {"/h"}, .existing_project_id = "p3"},  // adopts the project
  };
  auto out = retro::MergeProposals(in);
  ASSERT_EQ(out.size(), 4u);
  // A joined cluster takes its place, name and description from the first proposal of the group;
  // folders and session ids are appended in order without repeats, so /b and "2" appear once.
  EXPECT_EQ(out[0].name, "Serviço Web");
  EXPECT_EQ(out[0].description, "primeiro");
  EXPECT_EQ(out[0].dirs, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(out[0].session_ids, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(out[1].existing_project_id, "p1");
  EXPECT_EQ(out[1].dirs, (std::vector<std::string>{"/d", "/e"}));
  EXPECT_EQ(out[2].existing_project_id, "p2");
  EXPECT_EQ(out[2].dirs, (std::vector<std::string>{"/f"}));
  EXPECT_EQ(out[3].name, "Beta");
  // The first Beta named no project and the second named p3, so the joined cluster takes over p3.
  EXPECT_EQ(out[3].existing_project_id, "p3");
  EXPECT_EQ(out[3].dirs, (std::vector<std::string>{"/g", "/h"}));
}

TEST(ClusterPromptsTest, EveryPromptKeepsToTheBudget) {
  const size_t budget = 8 * 1024;
  std::vector<store::Project> projects;
  // Two hundred project lines are there to press on the budget. The checks below expect the first
  // to be kept and the last to be cut.
  for (int i = 0; i < 200; ++i) {
    store::Project p;
    p.ID = fmt::format("p{:03}", i);
    p.Name = "Projeto " + std::to_string(i);
    p.Dirs = {fmt::format("/srv/p{:03}", i)};
    projects.push_back(std::move(p));
  }
  // Three titles of 150 bytes for each of 120 folders make 54,000 bytes, far beyond the 8,192 of
  // one prompt, so the plan has to split them.
  std::vector<retro::FolderEntry> folders;
  for (int i = 0; i < 120; ++i)
    folders.push_back({.dir = fmt::format("/home/ana/f{:03}", i),
                       .sessions = 2,
                       .titles = {std::string(150, 'a'), std::string(150, 'b'), std::string(150, 'c')}});
  // Placed between f059 and f060, this folder name takes 7,001 bytes. It must be counted as left
  // out without disturbing the order of its neighbours.
  folders.insert(folders.begin() + 60, {.dir = "/" + std::string(7000, 'x'), .sessions = 1, .titles = {}});

  auto plan = retro::PlanClusterPrompts(projects, folders, budget);
  EXPECT_EQ(plan.left_out, 1u);  // a folder line that fits no prompt
  ASSERT_GT(plan.prompts.size(), 1u);
  std::vector<std::string> seen;
  for (const auto& p : plan.prompts) {
    EXPECT_LE(p.size(), budget);
    EXPECT_NE(p.find(retro::ProjectLine(projects[0])), std::string::npos);  // the newest projects first
    EXPECT_EQ(p.find(retro::ProjectLine(projects[199])), std::string::npos);
    EXPECT_NE(p.find(std::string(150, 'c')), std::string::npos);  // titles kept when they fit
    for (auto& f : PromptFolders(p)) seen.push_back(f);
  }
  // The 120 ordinary folders appear once each and keep their order across prompts; the oversized
  // one is in none of them.
  ASSERT_EQ(seen.size(), 120u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], fmt::format("/home/ana/f{:03}", i));  // in order

  // Without folders there is nothing to ask, so no prompt is made even though projects exist.
  EXPECT_TRUE(retro::PlanClusterPrompts(projects, {}, budget).prompts.empty());
}

// ---- Proposing ----

TEST_F(ClusteringTest, ManyFoldersAreAskedInPromptsWithinTheBudgetAndJoined) {
  // The setting is in KiB: 8 gives the 8,192 bytes checked below, small enough for 300 folders to
  // need several prompts.
  ASSERT_TRUE(st->SetSetting("distill_prompt_kib", "8"));
  const std::string known = Project("Loja antiga", {"/srv/loja"});
  std::map<std::string, std::string> session_of;
  for (int i = 0; i < 300; ++i) {
    std::string d = fmt::format("/home/ana/trabalho/cliente-{:03}/repositorio", i);
    // Remembers which session ran in which folder, so that the ids stored in the clusters can be
    // checked one by one.
    session_of[d] = Session(d, fmt::format("Ajustar o módulo {} do cliente", i));
  }
  // Every prompt: even folders to one project (its name spelt differently
  // from prompt to prompt), odd folders to the existing project.
  ScriptedModel model;
  model.answer = [&](size_t call, const std::string& prompt) -> Result<std::string> {
    std::vector<std::string> even, odd;
    // The marker "cliente-" has eight characters, so the three digits after it are the folder's
    // number: cliente-007 gives 7 and goes to the odd group.
    for (const auto& f : PromptFolders(prompt))
      (std::stoi(f.substr(f.find("cliente-") + 8, 3)) % 2 ? odd : even).push_back(f);
    // Calls are numbered from 1, so the first answer uses the accented spelling, and that is the
    // name the joined cluster must end up with.
    std::string name = call % 2 ? "Serviço de Clientes" : "servico de clientes";
    // The odd group gets a different name in each call but the same project id, so it can be
    // joined by the id alone.
    return "[" + Proposal(name, even) + "," + Proposal("Loja " + std::to_string(call), odd, known) + "]";
  };
  retro::Clusterer c(st.get(), model.Ask(), &bus);
  auto r = c.Propose({}, run);
  ASSERT_TRUE(r) << r.error().Text();

  ASSERT_GT(model.Prompts().size(), 2u);
  // A multiset keeps repeats: 300 entries and 300 distinct values together show that no folder was
  // asked about twice or left out.
  std::multiset<std::string> seen;
  for (const auto& p : model.Prompts()) {
    EXPECT_LE(p.size(), 8u * 1024);
    EXPECT_EQ(p.rfind(kHead, 0), 0u);
    EXPECT_TRUE(p.ends_with(kTail));
    EXPECT_NE(p.find("nome=\"Loja antiga\" dirs=[/srv/loja]\n"), std::string::npos);  // in every prompt
    for (auto& f : PromptFolders(p)) seen.insert(f);
  }
  EXPECT_EQ(seen.size(), 300u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 300u);  // each folder once

  auto clusters = Clusters();
  // The answers of several prompts end as two clusters of 150 folders, one new and one for the
  // known project.
  ASSERT_EQ(clusters.size(), 2u);
  std::set<std::string> all_sessions;
  for (const auto& cl : clusters) {
    auto dirs = List(cl.Dirs);
    auto ids = List(cl.SessionIDs);
    EXPECT_EQ(dirs.size(), 150u) << cl.Name;
    // With one session per folder, the ids must follow the order of the folders, so position i in
    // one list belongs to position i in the other.
    ASSERT_EQ(ids.size(), dirs.size()) << cl.Name;
    for (size_t i = 0; i < dirs.size(); ++i) EXPECT_EQ(ids[i], session_of[dirs[i]]);
    all_sessions.insert(ids.begin(), ids.end());
    EXPECT_EQ(cl.Decision, "pending");
  }
  EXPECT_EQ(all_sessions.size(), 300u);
  EXPECT_EQ(clusters[0].Name, "Serviço de Clientes");
  EXPECT_FALSE(clusters[0].ExistingProjectID.has_value());
  EXPECT_EQ(clusters[1].ExistingProjectID, known);

  auto runrec = Run();
  EXPECT_EQ(runrec.Status, "clustered");
  // The run counts one model call per prompt sent, while the proposal is announced once for the
  // whole run.
  EXPECT_EQ(runrec.LLMCalls, static_cast<int64_t>(model.Prompts().size()));
  auto proposed = Published(bus::events::kRetroClusterProposed);
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(proposed[0], (Json{{"clusters", 2}, {"run_id", run}}));
}

TEST_F(ClusteringTest, FoldersComeFromProjectsOrSourceFoldersWithSampleTitles) {
  // The folders are given out of order on purpose: a session of this project is represented by
  // /z/api-a, the first in sorted order, and not by the first one added.
  const std::string p = Project("Api", {"/z/api-b", "/z/api-a"});
  // The session has a project, so that project's folder goes into the prompt and /tmp/um, where it
  // ran, does not.
  const std::string s1 = Session("/tmp/um", "Primeira \"tarefa\"", p);
  const std::string s2 = Session("/tmp/dois", "", p);
  const std::string s3 = Session("/src/web", "Tela de login");
  const std::string s4 = Session("/src/web", "   ");
  // A title of blanks counts towards the two sessions of /src/web but is not shown as a sample.
  ScriptedModel model;
  model.answer = [&](size_t, const std::string&) -> Result<std::string> {
    // The second proposal names a folder the run does not have, plus one real and one invented
    // session id. This exercises the fallback to listed ids.
    return "[" + Proposal("Api", {"/z/api-a"}, p) + "," +
           Proposal("Solta", {"/inexistente"}, "", {s3, "sessao-inventada"}) + "]";
  };
  retro::Clusterer c(st.get(), model.Ask(), nullptr);
  ASSERT_EQ(c.SessionDir(s1), "/z/api-a");
  ASSERT_EQ(c.SessionDir(s3), "/src/web");
  EXPECT_EQ(c.SessionDir("nenhuma"), "");
  auto r = c.Propose({}, run);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(model.Prompts().size(), 1u);
  EXPECT_NE(model.Prompts()[0].find("- \"/src/web\" | 2 sessões | \"Tela de login\"\n"), std::string::npos);
  // Quotes inside a title are escaped, so a title cannot end its own quoted field in the prompt.
  EXPECT_NE(model.Prompts()[0].find("- \"/z/api-a\" | 2 sessões | \"Primeira \\\"tarefa\\\"\"\n"), std::string::npos);
  EXPECT_EQ(model.Prompts()[0].find("/tmp/um"), std::string::npos);

  auto clusters = Clusters();
  ASSERT_EQ(clusters.size(), 2u);
  std::vector<std::string> api = {s1, s2};
  // Both sides need the same order for the comparison, and the expected ids are sorted because the
  // cluster lists the sessions of one folder by id.
  std::sort(api.begin(), api.end());
  EXPECT_EQ(List(clusters[0].SessionIDs), api);
  // Folders that are not the run's: only the listed ids that are the run's sessions.
  EXPECT_EQ(List(clusters[1].SessionIDs), std::vector<std::string>{s3});
  (void)s4;
}

TEST_F(ClusteringTest, AProposalNamingAnUnknownProjectBecomesANewOneAndTheOthersStay) {
  const std::string known = Project("Conhecido", {"/k"});
  Session("/k");
  Session("/novo");
  Session("/outro");
  ScriptedModel model;
  model.answer = [&](size_t, const std::string&) -> Result<std::string> {
    // The middle proposal carries a project id that is not in the store. It must lose the id but
    // keep its name, folder and session, without spoiling the proposals around it.
    return "[" + Proposal("Conhecido", {"/k"}, known) + "," + Proposal("Fantasma", {"/novo"}, "id-que-nao-existe") +
           "," + Proposal("Outro", {"/outro"}) + "]";
  };
  retro::Clusterer c(st.get(), model.Ask(), &bus);
  auto r = c.Propose({}, run);
  ASSERT_TRUE(r) << r.error().Text();
  auto clusters = Clusters();
  ASSERT_EQ(clusters.size(), 3u);
  EXPECT_EQ(clusters[0].ExistingProjectID, known);
  EXPECT_EQ(clusters[1].Name, "Fantasma");
  EXPECT_FALSE(clusters[1].ExistingProjectID.has_value());
  EXPECT_EQ(List(clusters[1].Dirs), std::vector<std::string>{"/novo"});
  EXPECT_EQ(List(clusters[1].SessionIDs).size(), 1u);
  EXPECT_FALSE(clusters[2].ExistingProjectID.has_value());
  EXPECT_EQ(Run().Status, "clustered");
}

TEST_F(ClusteringTest, AFailedCallOrAnUnreadableAnswerStoresNothing) {
  ASSERT_TRUE(st->SetSetting("distill_prompt_kib", "8"));
  for (int i = 0; i < 300; ++i) Session(fmt::format("/home/ana/trabalho/cliente-{:03}/repositorio", i));
  struct Case {
    const char* what;
    size_t bad_call;
    std::function<Result<std::string>()> bad;
    // An answer that arrives counts even if it cannot be read; a call that fails does not. Failing
    // at call 2 therefore gives 2 for a bad answer and 1 for a model error.
    int64_t answered;  // calls that count in llm_calls
  };
  const Case cases[] = {
      {"texto em vez de JSON", 1, [] { return Result<std::string>("Não consegui agrupar."); }, 1},
      {"JSON que não é array", 2, [] { return Result<std::string>(R"({"name":"x"})"); }, 2},
      {"item de tipo errado", 2, [] { return Result<std::string>(R"([{"name":"x","dirs":"/a"}])"); }, 2},
      {"falha do modelo", 2, []() -> Result<std::string> { return Fail("tempo esgotado após 1 s"); }, 1},
  };
  for (const auto& tc : cases) {
    store::RetroRun rec;
    rec.Status = "clustering";
    auto fresh = store::CreateRetroRun(*st, rec);
    ASSERT_TRUE(fresh);
    // Each case works on a fresh run holding the same 300 sessions, so the status, call count and
    // clusters of one case cannot leak into the next.
    auto ids = store::PendingRunSessions(*st, run);
    ASSERT_TRUE(ids);
    for (const auto& id : *ids) ASSERT_TRUE(store::AddRunSession(*st, fresh->ID, id, ""));
    ScriptedModel model;
    model.answer = [&](size_t call, const std::string& prompt) -> Result<std::string> {
      if (call == tc.bad_call) return tc.bad();
      // The other calls answer properly, so in the cases that fail at call 2 there are good
      // proposals in hand that must not be stored.
      return "[" + Proposal("Lote " + std::to_string(call), PromptFolders(prompt)) + "]";
    };
    retro::Clusterer c(st.get(), model.Ask(), &bus);
    auto r = c.Propose({}, fresh->ID);
    EXPECT_FALSE(r) << tc.what;
    // The number of prompts equals the number of the failing call: the remaining prompts are not
    // sent.
    EXPECT_EQ(model.Prompts().size(), tc.bad_call) << tc.what;  // no call after the failure
    EXPECT_TRUE(Clusters(fresh->ID).empty()) << tc.what;
    auto after = *store::GetRetroRun(*st, fresh->ID);
    // The run stays in "clustering" with no clusters, so the proposal can be asked for again.
    EXPECT_EQ(after.Status, "clustering") << tc.what;
    EXPECT_EQ(after.LLMCalls, tc.answered) << tc.what;
    EXPECT_TRUE(Published(bus::events::kRetroClusterProposed).empty()) << tc.what;
  }
}

// The user paused or canceled the run while the answer was on its way: the
// clusters are kept for later, the status is the user's.
TEST_F(ClusteringTest, AnAnswerArrivingAfterAPauseOrCancelKeepsThatStatus) {
  for (const std::string status : {"paused", "canceled"}) {
    store::RetroRun rec;
    rec.Status = "clustering";
    auto fresh = store::CreateRetroRun(*st, rec);
    ASSERT_TRUE(fresh);
    Session("/home/ana/" + status, "", "", fresh->ID);
    ScriptedModel model;
    model.answer = [&](size_t, const std::string& prompt) -> Result<std::string> {
      // The status changes inside the model call, that is, after the clusterer has sent its prompt
      // and before it stores the answer. Writing "clustered" without looking again would undo the
      // user's choice.
      EXPECT_TRUE(store::SetRetroRunStatus(*st, fresh->ID, status));
      return "[" + Proposal("Projeto " + status, PromptFolders(prompt)) + "]";
    };
    retro::Clusterer c(st.get(), model.Ask(), &bus);
    ASSERT_TRUE(c.Propose({}, fresh->ID)) << status;
    EXPECT_EQ(store::GetRetroRun(*st, fresh->ID)->Status, status);
    EXPECT_EQ(Clusters(fresh->ID).size(), 1u) << status;
  }
}

TEST_F(ClusteringTest, ARunWithoutPendingSessionsAsksNothing) {
  ScriptedModel model;
  model.answer = [](size_t, const std::string&) -> Result<std::string> { return "[]"; };
  retro::Clusterer c(st.get(), model.Ask(), nullptr);
  ASSERT_TRUE(c.Propose({}, run));
  EXPECT_TRUE(model.Prompts().empty());
  EXPECT_EQ(Run().Status, "clustered");
  // An unknown run is an error, not a run without sessions.
  EXPECT_FALSE(c.Propose({}, "execucao-inexistente"));
}

// The real headless runner and the fake CLI: the prompt goes on standard
// input, within the budget, with no working folder or model chosen.
TEST_F(ClusteringTest, AsksThroughTheHeadlessRunner) {
  using namespace testing_adapter;
  testing_adapter::TempDir record, data;
  EnvGuard env;
  // The fake CLI records its input and arguments under this folder, where the checks below read
  // them.
  UseFakes(env, record.path);
  env.Set("TMPDIR", data.path);
  // Clears these variables in case the surrounding environment sets them, since they would change
  // how the fake CLI behaves.
  for (const char* k : {"FAKE_EXIT", "FAKE_SLEEP"}) env.Unset(k);
  // The answer has a line of prose before the array, as a real model may write, so the parser's
  // search for the array is exercised too.
  env.Set("FAKE_ANSWER", "Aqui está:\n" + ("[" + Proposal("Web", {"/src/web"}) + "]"));
  const std::string s = Session("/src/web", "Tela");
  adapter::Registry reg;
  adapter::RegisterDefaults(reg, {"", data.path});
  headless::Runner runner(st.get(), &reg, 60s);
  retro::Clusterer c(st.get(), runner.AsAsk(), &bus);
  auto r = c.Propose({}, run);
  ASSERT_TRUE(r) << r.error().Text();
  std::string prompt = ReadText(record / "claude.stdin");
  EXPECT_EQ(PromptFolders(prompt), std::vector<std::string>{"/src/web"});
  // The recorded size equals the length of the whole prompt, so standard input received it once
  // and complete.
  EXPECT_EQ(ReadText(record / "claude.sizes"), std::to_string(prompt.size()) + "\n");
  for (const auto& a : ReadList(record / "claude.args")) EXPECT_NE(a, "--model");
  auto clusters = Clusters();
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(List(clusters[0].SessionIDs), std::vector<std::string>{s});
  EXPECT_EQ(Run().LLMCalls, 1);
}

// ---- Approving, merging, discarding ----

TEST_F(ClusteringTest, ApprovingCreatesOrReusesTheProjectAndAssignsTheRunSessions) {
  // Owning /b is what makes this project the answer for the third case, whose cluster lists /a and
  // /b.
  const std::string holder = Project("Dono da pasta", {"/b"});
  const std::string existing = Project("Existente");
  struct Case {
    const char* what;
    std::vector<std::string> dirs;
    std::string existing_id;
    std::string new_name;
    std::string want_project;  // "" = a new project
    std::string want_name;
  };
  // The cases cover the ways a project is chosen: a new one under the cluster's name or the given
  // name, the owner of one of the folders, and the project recorded in the cluster. A given name
  // applies to new projects alone. The empty folder in the first case must be skipped.
  const std::vector<Case> cases = {
      {"novo com o nome do agrupamento", {"/n1", "", "/n2"}, "", "", "", "Agrupamento"},
      {"novo com outro nome", {"/n3"}, "", "Nome Novo", "", "Nome Novo"},
      {"pasta de um projeto", {"/a", "/b"}, "", "Nome Novo", holder, "Dono da pasta"},
      {"projeto reconhecido", {"/c"}, existing, "Ignorado", existing, "Existente"},
  };
  retro::Approver ap(st.get(), commits.get());
  for (const auto& tc : cases) {
    // The folders of these sessions differ from those of the cluster, so the assignment can come
    // only from the listed ids. The third session is in no list and must stay without a project.
    const std::string s1 = Session("/x"), s2 = Session("/y"), other = Session("/z");
    store::RetroCluster rec;
    rec.RunID = run;
    rec.Name = "Agrupamento";
    rec.Dirs = Json(tc.dirs).dump();
    rec.SessionIDs = Json(std::vector<std::string>{s1, s2}).dump();
    if (!tc.existing_id.empty()) rec.ExistingProjectID = tc.existing_id;
    auto cl = store::CreateRetroCluster(*st, rec);
    ASSERT_TRUE(cl);
    (void)Published("");
    auto got = ap.ApproveCluster(cl->ID, tc.new_name);
    ASSERT_TRUE(got) << tc.what << ": " << got.error().Text();
    // A new project is announced as created, an existing one as changed.
    const char* announced = tc.want_project.empty() ? "project.created" : "project.updated";
    // Expects exactly one event with the id that was returned. Events of other types are dropped
    // by the same call.
    EXPECT_EQ(Published(announced), (std::vector<Json>{Json{{"project_id", *got}}})) << tc.what;
    if (!tc.want_project.empty()) {
      EXPECT_EQ(*got, tc.want_project) << tc.what;
    }
    auto p = store::GetProject(*st, *got);
    ASSERT_TRUE(p) << tc.what;
    EXPECT_EQ(p->Name, tc.want_name) << tc.what;
    if (tc.want_project.empty()) {
      std::vector<std::string> want;
      for (const auto& d : tc.dirs)
        if (!d.empty()) want.push_back(d);
      // The project returns its folders sorted, so the expected list is sorted as well.
      std::sort(want.begin(), want.end());
      EXPECT_EQ(p->Dirs, want) << tc.what;
    }
    auto after = *store::GetRetroCluster(*st, cl->ID);
    EXPECT_EQ(after.Decision, "approved") << tc.what;
    EXPECT_EQ(after.ApprovedProjectID, *got) << tc.what;
    auto assigned = Assigned();
    std::vector<std::string> want_ids = {s1, s2};
    std::sort(want_ids.begin(), want_ids.end());
    auto ids = assigned[*got];
    std::sort(ids.begin(), ids.end());
    // std::includes needs both lists sorted; it accepts further sessions in the project as long as
    // these two are there.
    EXPECT_TRUE(std::includes(ids.begin(), ids.end(), want_ids.begin(), want_ids.end())) << tc.what;
    for (const auto& [proj, list] : assigned)
      EXPECT_EQ(std::find(list.begin(), list.end(), other), list.end()) << tc.what;
  }
  // The approved folders join the project that holds one of them, so the
  // sessions that ran in them do too.
  EXPECT_EQ(store::GetProject(*st, holder)->Dirs, (std::vector<std::string>{"/a", "/b"}));
  auto missing = ap.ApproveCluster("agrupamento-inexistente", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));
}

TEST_F(ClusteringTest, MergingGivesSeveralClustersOneProject) {
  const std::string s1 = Session("/a"), s2 = Session("/b"), s3 = Session("/c");
  const std::string c1 = StoredCluster("Primeiro", {"/a"}, {s1});
  // Repeats the folder and the session of the first cluster, so the merge has to remove duplicates
  // in both lists.
  const std::string c2 = StoredCluster("Segundo", {"/b", "/a"}, {s2, s1});
  const std::string c3 = StoredCluster("Terceiro", {"/c"}, {s3});
  retro::Approver ap(st.get(), commits.get());
  // With no name and no project given, the merge creates a project named after the first cluster
  // in the list.
  auto merged = ap.MergeClusters(run, {c1, c2, c3}, "", "");
  ASSERT_TRUE(merged) << merged.error().Text();
  auto p = *store::GetProject(*st, *merged);
  EXPECT_EQ(p.Name, "Primeiro");
  EXPECT_EQ(p.Dirs, (std::vector<std::string>{"/a", "/b", "/c"}));
  for (const auto& id : {c1, c2, c3}) {
    auto c = *store::GetRetroCluster(*st, id);
    EXPECT_EQ(c.Decision, "approved");
    EXPECT_EQ(c.ApprovedProjectID, *merged);
  }
  auto ids = Assigned()[*merged];
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want = {s1, s2, s3};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);

  // Into a chosen project, under a new name that does not rename it.
  const std::string chosen = Project("Escolhido");
  // The third cluster is already approved; merging it again moves its session from the earlier
  // project to the chosen one.
  auto again = ap.MergeClusters(run, {c3}, "Outro", chosen);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, chosen);
  EXPECT_EQ(store::GetProject(*st, chosen)->Name, "Escolhido");
  EXPECT_EQ(Assigned()[chosen], std::vector<std::string>{s3});
}

TEST_F(ClusteringTest, ARefusedMergeChangesNothing) {
  store::RetroRun rec;
  auto other_run = store::CreateRetroRun(*st, rec);
  ASSERT_TRUE(other_run);
  const std::string s1 = Session("/a"), s2 = Session("/b", "", "", other_run->ID);
  const std::string mine = StoredCluster("Meu", {"/a"}, {s1});
  const std::string theirs = StoredCluster("Deles", {"/b"}, {s2}, other_run->ID);
  // Two clusters in two different runs are ready; the number of projects is noted to show that a
  // refused merge leaves no new one behind.
  const size_t projects_before = store::ListProjects(*st)->size();
  retro::Approver ap(st.get(), commits.get());
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    std::string existing;
    ErrorKind kind;
  };
  // Where there are clusters, a valid one comes first, so a merge that approved clusters as it
  // went would leave it changed. Requests that make no sense give Invalid; ids that do not exist
  // give NoRows.
  const Case cases[] = {
      {"nenhum agrupamento", {}, "", ErrorKind::Invalid},
      {"agrupamento de outra execução", {mine, theirs}, "", ErrorKind::Invalid},
      {"agrupamento inexistente", {mine, "nao-existe"}, "", ErrorKind::NoRows},
      {"projeto inexistente", {mine}, "projeto-que-nao-existe", ErrorKind::NoRows},
  };
  for (const auto& tc : cases) {
    auto r = ap.MergeClusters(run, tc.ids, "Junto", tc.existing);
    ASSERT_FALSE(r) << tc.what;
    EXPECT_TRUE(r.error().Is(tc.kind)) << tc.what << ": " << r.error().Text();
    EXPECT_EQ(store::GetRetroCluster(*st, mine)->Decision, "pending") << tc.what;
    EXPECT_EQ(store::ListProjects(*st)->size(), projects_before) << tc.what;
    EXPECT_TRUE(Assigned().empty()) << tc.what;
  }
}

TEST_F(ClusteringTest, DiscardingOnlyChangesTheDecision) {
  const std::string s1 = Session("/a"), s2 = Session("/b");
  const std::string never = StoredCluster("Nunca aprovado", {"/a"}, {s1});
  const std::string earlier = StoredCluster("Aprovado antes", {"/b"}, {s2});
  retro::Approver ap(st.get(), commits.get());
  // One cluster is approved before both are discarded, to compare discarding a pending one with
  // discarding an approved one.
  auto project = ap.ApproveCluster(earlier, "");
  ASSERT_TRUE(project);

  ASSERT_TRUE(ap.DiscardCluster(never));
  ASSERT_TRUE(ap.DiscardCluster(earlier));
  for (const auto& id : {never, earlier}) {
    auto c = *store::GetRetroCluster(*st, id);
    EXPECT_EQ(c.Decision, "discarded");
    // Discarding clears the link to the approved project, but the session assignment made by the
    // approval stays, as the check below shows.
    EXPECT_FALSE(c.ApprovedProjectID.has_value());
  }
  // Only the session an approval assigned has a project: s1 is never distilled.
  auto assigned = Assigned();
  ASSERT_EQ(assigned.size(), 1u);
  EXPECT_EQ(assigned[*project], std::vector<std::string>{s2});

  auto missing = ap.DiscardCluster("nao-existe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));
}

}  // namespace
