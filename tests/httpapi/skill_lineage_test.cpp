// The skill lineage, statistics, policy, pipeline and package endpoints over
// a real store, mirror and bus in a temporary data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bus/bus.h"
#include "core/json.h"
#include "httpapi/api_fixture.h"
#include "httpapi/server.h"
#include "knowledge/service.h"
#include "mirror/mirror.h"
#include "sqlite/stmt.h"
#include "store/skill_generations.h"
#include "store/skill_usage.h"
#include "store/store.h"
#include "support/temp_dir.h"

using namespace kelvra;
using namespace kelvra::http;
using namespace kelvra::httpapi;
namespace sfs = std::filesystem;

namespace {

// Follows the object's own iteration order, so comparing the result with a literal list pins the
// order of an answer's fields as well as their presence. An empty object gives an empty list.
std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Skills are created through the HTTP route, as a client would, while further generations go
// straight to the knowledge service without a request. MirrorOf reads the file on disk, so a test
// can compare what the API answers with what was mirrored.
class SkillApi : public ApiTest {
 protected:
  // EXPECT instead of ASSERT, because ASSERT macros can't be used in a function that returns a
  // value. A failed creation is reported and the caller goes on with whatever body came back.
  Json NewSkill(const std::string& project_id, const std::string& name, const std::string& content) {
    auto a = Call("POST", "/api/projects/" + project_id + "/skills", Json{{"name", name}, {"content", content}}.dump());
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json;
  }
  // The ASSERT leaves only this helper: after a failure the calling test still runs on, so later
  // mismatches may be mere consequences of the one reported here.
  void AddGeneration(const std::string& skill_id, const std::string& type, const std::string& snapshot,
                     std::vector<std::string> parents = {}) {
    store::GenerationInput in;
    in.EvolutionType = type;
    in.Snapshot = snapshot;
    in.ParentSkillIDs = std::move(parents);
    ASSERT_TRUE(knowledge->skills().AddGeneration(skill_id, in));
  }
  // Takes slugs, not ids or names: the project "Loja" is "loja" and the skill "Deploy" is
  // "deploy".
  std::string MirrorOf(const std::string& project_slug, const std::string& skill_slug) {
    return ReadWholeFile(mirror->SkillPath(project_slug, skill_slug));
  }
};

// Compares the whole body with the encoder's own output, so an extra field or a changed message
// fails too. Failures are reported at these lines and not at the caller's, which is why the body
// is printed with the status.
void ExpectError(const SkillApi::Answer& a, int status, const std::string& message) {
  EXPECT_EQ(a.status, status) << a.body;
  EXPECT_EQ(a.body, EncodeAnswer(Json{{"error", message}}));
}

}  // namespace

TEST_F(SkillApi, GetSkillAndTheLineageOfANewSkill) {
  const std::string p = NewProject("Loja");
  // Creating the skill also writes its first generation, and the second half of this test relies
  // on that.
  Json k = NewSkill(p, "Deploy", "# Deploy\n");
  const std::string id = k["id"];

  auto got = Call("GET", "/api/skills/" + id);
  ASSERT_EQ(got.status, 200) << got.body;
  // The list is in the order the fields are sent, so moving or adding a field in the answer means
  // changing it here.
  EXPECT_EQ(Keys(got.json),
            (std::vector<std::string>{"id", "project_id", "slug", "name", "content", "created_at", "updated_at",
                                      "active_generation", "evolution_policy", "origin", "metadata"}));
  EXPECT_EQ(got.json["content"], "# Deploy\n");
  ExpectError(Call("GET", "/api/skills/nope"), 404, "skill não encontrada");

  auto gens = Call("GET", "/api/skills/" + id + "/generations");
  ASSERT_EQ(gens.status, 200) << gens.body;
  // Must stop the test when it fails, since the next line takes a reference to the first element.
  ASSERT_EQ(gens.json.size(), 1u);
  const Json& g = gens.json[0];
  EXPECT_EQ(Keys(g), (std::vector<std::string>{"id", "skill_id", "generation", "evolution_type", "parent_skill_ids",
                                               "diff", "snapshot", "change_summary", "evidence", "authorship",
                                               "created_at", "previous_generation"}));
  EXPECT_EQ(g["generation"], 1);
  EXPECT_EQ(g["evolution_type"], "learned");
  EXPECT_EQ(g["authorship"], "human");
  EXPECT_EQ(g["snapshot"], "# Deploy\n");
  EXPECT_EQ(g["parent_skill_ids"], Json::array());

  // A skill without rows of lineage answers an empty list, never null.
  {
    // The inner scope ends the life of c before the next requests, so the test holds no connection
    // of its own while the server answers them.
    auto c = st->Acquire();
    // Removes the lineage rows only. The skill's own row stays, so the routes below must answer
    // 200 with an empty list, while an unknown id still gets 404.
    ASSERT_TRUE(sqlite::Exec(c.db(), "DELETE FROM skill_generations"));
  }
  for (const char* route : {"/generations", "/branches"}) {
    auto empty = Call("GET", "/api/skills/" + id + route);
    EXPECT_EQ(empty.status, 200) << route;
    EXPECT_EQ(empty.body, "[]\n") << route;
    ExpectError(Call("GET", std::string("/api/skills/nope") + route), 404, "skill não encontrada");
  }
}

// Both routes set the active generation to the number given, whichever direction that is, and they
// share their error answers.
TEST_F(SkillApi, RevertAndPromoteMoveTheActiveGeneration) {
  const std::string p = NewProject("Loja");
  Json k = NewSkill(p, "Deploy", "v1");
  const std::string id = k["id"];
  AddGeneration(id, "correction", "v2");
  AddGeneration(id, "correction", "v3");
  // Discards the events of the creation and of the two added generations, so each step below can
  // expect exactly one.
  Events();

  struct Step {
    const char* route;
    int generation;
    std::string content;
  };
  // Goes back to 1, forward to 3 and back to 2, so each step really changes the content. The last
  // one leaves generation 2 active, which the check after the refusals depends on.
  for (const Step& s : {Step{"revert", 1, "v1"}, Step{"promote", 3, "v3"}, Step{"revert", 2, "v2"}}) {
    auto a = Call("POST", "/api/skills/" + id + "/" + s.route, Json{{"generation", s.generation}}.dump());
    ASSERT_EQ(a.status, 200) << s.route << " " << a.body;
    EXPECT_EQ(a.json["active_generation"], s.generation);
    EXPECT_EQ(a.json["content"], s.content);
    // Asks again with a GET, so the change is seen to be stored and not just echoed in the POST's
    // answer.
    EXPECT_EQ(Call("GET", "/api/skills/" + id).json["content"], s.content);
    EXPECT_EQ(MirrorOf("loja", "deploy"), s.content);
    // Promote announces itself as skill.reverted too; there is no separate event name for it.
    EXPECT_EQ(Events(), (std::vector<std::string>{"skill.reverted " +
                                                  Json{{"generation", s.generation}, {"skill_id", id}}.dump()}));
  }
  // Moving around the lineage adds no generation.
  EXPECT_EQ(Call("GET", "/api/skills/" + id + "/generations").json.size(), 3u);

  // Zero and negative numbers count as missing, the string "2" is not converted to a number, and
  // an array is not taken for a body.
  for (const char* body : {"", "{}", "{\"generation\":0}", "{\"generation\":-1}", "{\"generation\":\"2\"}", "[1]"}) {
    ExpectError(Call("POST", "/api/skills/" + id + "/revert", body), 400, "generation obrigatório");
    ExpectError(Call("POST", "/api/skills/" + id + "/promote", body), 400, "generation obrigatório");
  }
  // Well formed but beyond the three generations that exist, hence 404 and not the 400 of the
  // bodies above.
  ExpectError(Call("POST", "/api/skills/" + id + "/revert", "{\"generation\":9}"), 404,
              "skill ou geração não encontrada");
  ExpectError(Call("POST", "/api/skills/nope/promote", "{\"generation\":1}"), 404, "skill ou geração não encontrada");
  // Still 2 from the last step of the loop: none of the refused requests moved it.
  EXPECT_EQ(Call("GET", "/api/skills/" + id).json["active_generation"], 2);
  EXPECT_TRUE(Events().empty());
}

// Three generations name a parent, but only the one from b counts as a branch of a.
TEST_F(SkillApi, BranchesListVariantsThatNameTheSkillAsParent) {
  const std::string p = NewProject("Loja");
  const std::string q = NewProject("Blog");
  const std::string a = NewSkill(p, "Deploy", "base")["id"];
  const std::string b = NewSkill(q, "Deploy rápido", "variante")["id"];
  const std::string c = NewSkill(q, "Outra", "x")["id"];
  // The variant lives in another project than its parent, so branches are looked up across
  // projects.
  AddGeneration(b, "variant", "variante 2", {a});
  // A parent id that merely contains the skill's id is no branch of it.
  AddGeneration(c, "variant", "y", {a + "-copia"});
  // The skill's own generations never count as its branches.
  AddGeneration(a, "correction", "base 2", {a});

  auto br = Call("GET", "/api/skills/" + a + "/branches");
  ASSERT_EQ(br.status, 200) << br.body;
  ASSERT_EQ(br.json.size(), 1u) << br.body;
  EXPECT_EQ(br.json[0]["skill_id"], b);
  EXPECT_EQ(br.json[0]["evolution_type"], "variant");
  // The parents come back as a JSON array, not as the text of one.
  EXPECT_EQ(br.json[0]["parent_skill_ids"], Json::array({a}));
  // The relation goes one way: being a variant of a gives b no branches of its own.
  EXPECT_EQ(Call("GET", "/api/skills/" + b + "/branches").body, "[]\n");
}

TEST_F(SkillApi, StatisticsAndUsage) {
  auto empty = Call("GET", "/api/skills/stats");
  EXPECT_EQ(empty.status, 200);
  // Statistics are an object keyed by skill id, so with no skills the answer is an empty object
  // and not an empty list.
  EXPECT_EQ(empty.body, "{}\n");

  const std::string p = NewProject("Loja");
  const std::string q = NewProject("Blog");
  const std::string a = NewSkill(p, "Deploy", "x")["id"];
  const std::string b = NewSkill(p, "Testes", "y")["id"];
  const std::string c = NewSkill(q, "Posts", "z")["id"];
  // Each round opens a use and closes it before the next one opens, which leaves two successes and
  // one error, each lasting 100 ms.
  for (const char* outcome : {"success", "error", "success"}) {
    ASSERT_TRUE(store::RecordSkillUsageStart(*st, a, std::nullopt, 1));
    ASSERT_TRUE(store::CloseSkillUsageBySession(*st, a, "", outcome, 0, false, 100));
  }
  ASSERT_TRUE(store::RecordSkillUsageStart(*st, a, std::nullopt, 1));  // still open

  auto all = Call("GET", "/api/skills/stats");
  ASSERT_EQ(all.status, 200) << all.body;
  // Skills that were never used are listed as well: three skills exist and only one has uses.
  EXPECT_EQ(all.json.size(), 3u);
  auto mine = Call("GET", "/api/skills/stats?project_id=" + p);
  ASSERT_EQ(mine.json.size(), 2u) << mine.body;
  std::vector<std::string> ids = Keys(mine.json);
  // The ids are not known in advance, so the test checks that the keys are sorted instead of
  // comparing them with a fixed list.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_TRUE(mine.json.contains(a) && mine.json.contains(b) && !mine.json.contains(c));
  const Json& sa = mine.json[a];
  EXPECT_EQ(Keys(sa), (std::vector<std::string>{"total_uses", "success_count", "error_count", "edge_cases",
                                                "avg_duration_ms", "success_rate", "trend", "consec_fail"}));
  // Four uses were started, but the open one has no outcome yet and is left out of the total: 2
  // successes + 1 error = 3.
  EXPECT_EQ(sa["total_uses"], 3);
  EXPECT_EQ(sa["success_count"], 2);
  EXPECT_EQ(mine.json[b]["total_uses"], 0);
  // The route for one skill must send the same bytes as that skill's entry in the project's map,
  // field order included.
  EXPECT_EQ(Call("GET", "/api/skills/" + a + "/stats").body, EncodeAnswer(sa));
  ExpectError(Call("GET", "/api/skills/nope/stats"), 404, "skill não encontrada");

  auto usage = Call("GET", "/api/skills/" + a + "/usage");
  ASSERT_EQ(usage.status, 200) << usage.body;
  // Unlike the statistics, the history includes the open use: 3 closed + 1 open.
  ASSERT_EQ(usage.json.size(), 4u);
  EXPECT_EQ(Keys(usage.json[0]),
            (std::vector<std::string>{"id", "generation", "outcome", "started_at", "ended_at", "duration_ms"}));
  // Newest first: the open use, then the three resolved ones in reverse.
  EXPECT_EQ(usage.json[0]["outcome"], "");
  // A use still running has an empty outcome and a null end, so readers must accept null here and
  // a number in closed uses.
  EXPECT_TRUE(usage.json[0]["ended_at"].is_null());
  EXPECT_EQ(usage.json[1]["outcome"], "success");
  EXPECT_EQ(usage.json[2]["outcome"], "error");
  EXPECT_TRUE(usage.json[1]["ended_at"].is_number());
  EXPECT_EQ(usage.json[1]["duration_ms"], 100);
  // Starts at 1 to compare each entry with the one before it. The strict comparison also rules out
  // an id that appears twice.
  for (size_t i = 1; i < usage.json.size(); ++i)
    EXPECT_GT(usage.json[i - 1]["id"].get<int64_t>(), usage.json[i]["id"].get<int64_t>());
  // The limit keeps the newest entries, so a limit of 1 returns the open use.
  auto one = Call("GET", "/api/skills/" + a + "/usage?limit=1");
  ASSERT_EQ(one.json.size(), 1u);
  EXPECT_EQ(one.json[0]["id"], usage.json[0]["id"]);
  EXPECT_EQ(Call("GET", "/api/skills/" + b + "/usage").body, "[]\n");
  // A limit out of range is refused, not clamped: 5001 gets a 400 and not a shortened list.
  for (const char* bad : {"0", "x", "-3", "5001"})
    EXPECT_EQ(Call("GET", "/api/skills/" + a + "/usage?limit=" + bad).status, 400) << bad;
  ExpectError(Call("GET", "/api/skills/nope/usage"), 404, "skill não encontrada");
}

TEST_F(SkillApi, PolicyOfOneSkillAndOfAProject) {
  const std::string p = NewProject("Loja");
  const std::string a = NewSkill(p, "Deploy", "x")["id"];
  const std::string b = NewSkill(p, "Testes", "y")["id"];
  Events();

  // Both routes reject the same bodies with the same message. An empty string counts as missing,
  // and a number is not converted.
  for (const char* body : {"", "{}", "{\"policy\":\"\"}", "{\"policy\":3}"}) {
    ExpectError(Call("PUT", "/api/skills/" + a + "/policy", body), 400, "policy obrigatório");
    ExpectError(Call("PUT", "/api/projects/" + p + "/skills/policy", body), 400, "policy obrigatório");
  }
  // A policy that is present but unknown gets its own message naming the three accepted values.
  ExpectError(Call("PUT", "/api/skills/" + a + "/policy", "{\"policy\":\"sempre\"}"), 400,
              "policy deve ser manual, auto_correction ou auto_total");
  ExpectError(Call("PUT", "/api/skills/nope/policy", "{\"policy\":\"manual\"}"), 404, "skill não encontrada");
  ExpectError(Call("PUT", "/api/projects/nope/skills/policy", "{\"policy\":\"manual\"}"), 404,
              "projeto não encontrado");
  // Covers every refusal since the drain at the top of the test.
  EXPECT_TRUE(Events().empty());

  auto set = Call("PUT", "/api/skills/" + a + "/policy", "{\"policy\":\"auto_total\"}");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json["id"], a);
  EXPECT_EQ(set.json["evolution_policy"], "auto_total");
  EXPECT_EQ(Call("GET", "/api/skills/" + a).json["evolution_policy"], "auto_total");
  EXPECT_EQ(Events(), (std::vector<std::string>{"skill.saved " + Json{{"project_id", p}, {"skill_id", a}}.dump()}));

  // Project-wide: only the skill whose policy changes is announced.
  auto all = Call("PUT", "/api/projects/" + p + "/skills/policy", "{\"policy\":\"auto_total\"}");
  ASSERT_EQ(all.status, 200) << all.body;
  // The project route answers with the policy alone, not with the skills it changed.
  EXPECT_EQ(all.body, "{\"policy\":\"auto_total\"}\n");
  EXPECT_EQ(Call("GET", "/api/skills/" + b).json["evolution_policy"], "auto_total");
  // Skill a already had auto_total from the request above, so b is the only one that changes and
  // the only one announced.
  EXPECT_EQ(Events(), (std::vector<std::string>{"skill.saved " + Json{{"project_id", p}, {"skill_id", b}}.dump()}));
}

TEST_F(SkillApi, PipelinesAreValidatedAndOnlyPipelinesAreRewritten) {
  const std::string p = NewProject("Loja");
  Json plain = NewSkill(p, "Build", "# Build\n");
  const std::string a = plain["id"];
  const std::string b = NewSkill(p, "Publicar", "# Publicar\n")["id"];
  // Builds a step with every field filled, so a case that should fail does so for its skill_id or
  // for the number of steps, not for a field left out here.
  auto step = [](const std::string& id) {
    return Json{{"skill_id", id}, {"note", "n"}, {"inputs", ""}, {"credentials", ""}};
  };
  const std::string route = "/api/projects/" + p + "/pipelines";

  struct Case {
    Json body;
    std::string error;
  };
  // The cases go from the outermost check inwards: name and steps present, then at least two
  // steps, then each step by itself. Steps are counted from 1 in the messages, so the second
  // element without a skill_id is "etapa 2".
  const Case cases[] = {
      {Json{{"steps", {step(a), step(b)}}}, "name e steps obrigatórios"},
      {Json{{"name", "Entrega"}}, "name e steps obrigatórios"},
      {Json{{"name", "Entrega"}, {"steps", Json::array()}}, "name e steps obrigatórios"},
      {Json{{"name", "Entrega"}, {"steps", {step(a)}}}, "pipeline exige pelo menos 2 etapas válidas"},
      {Json{{"name", "Entrega"}, {"steps", {step(a), Json{{"note", "sem skill"}}}}}, "etapa 2 sem skill_id"},
      {Json{{"name", "Entrega"}, {"steps", {step("nope"), step(b)}}}, "etapa 1: skill \"nope\" não encontrada"},
  };
  for (const auto& c : cases) ExpectError(Call("POST", route, c.body.dump()), 400, c.error);
  // Only the status is checked for a body that isn't JSON; the wording of that error is left open.
  EXPECT_EQ(Call("POST", route, "nonsense").status, 400);
  // None of the refused requests left a pipeline behind.
  EXPECT_EQ(Call("GET", route).body, "[]\n");
  // The body itself is valid, so the project is the only thing that can be refused.
  ExpectError(Call("POST", "/api/projects/nope/pipelines", Json{{"name", "E"}, {"steps", {step(a), step(b)}}}.dump()),
              404, "projeto não encontrado");

  auto created = Call("POST", route, Json{{"name", "Entrega"}, {"steps", {step(a), step(b)}}}.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string pipe = created.json["id"];
  // The metadata field is a string that holds JSON, so it has to be parsed a second time.
  Json meta = Json::parse(created.json["metadata"].get<std::string>());
  EXPECT_EQ(meta["kind"], "pipeline");
  EXPECT_EQ(meta["steps"].size(), 2u);
  // The content is generated from the steps: the heading joins the position, counted from 1, with
  // the name of the skill that the step points to.
  EXPECT_NE(created.json["content"].get<std::string>().find("## Etapa 2: Publicar"), std::string::npos);
  EXPECT_EQ(MirrorOf("loja", "entrega"), created.json["content"]);
  auto listed = Call("GET", route);
  // The project now holds three skills, and the two plain ones must not be listed.
  ASSERT_EQ(listed.json.size(), 1u);
  EXPECT_EQ(listed.json[0]["id"], pipe);
  ExpectError(Call("GET", "/api/projects/nope/pipelines"), 404, "projeto não encontrado");

  // A plain skill is no pipeline: refused, and left exactly as it was.
  Events();
  // Keeps the whole body, so even a changed updated_at would show up in the comparison below.
  const std::string before = Call("GET", "/api/skills/" + a).body;
  // Both steps point to skills that exist, so the refusal can only come from a not being a
  // pipeline.
  ExpectError(Call("PUT", "/api/pipelines/" + a, Json{{"name", "Tomada"}, {"steps", {step(b), step(pipe)}}}.dump()),
              404, "pipeline não encontrada");
  ExpectError(Call("PUT", "/api/pipelines/nope", Json{{"name", "X"}, {"steps", {step(a), step(b)}}}.dump()), 404,
              "pipeline não encontrada");
  EXPECT_EQ(Call("GET", "/api/skills/" + a).body, before);
  EXPECT_EQ(MirrorOf("loja", "build"), "# Build\n");
  EXPECT_TRUE(Events().empty());

  // Invalid steps leave the pipeline as it was.
  const std::string pipe_before = Call("GET", "/api/skills/" + pipe).body;
  ExpectError(Call("PUT", "/api/pipelines/" + pipe, Json{{"name", "Entrega"}, {"steps", {step(a)}}}.dump()), 400,
              "pipeline exige pelo menos 2 etapas válidas");
  EXPECT_EQ(Call("GET", "/api/skills/" + pipe).body, pipe_before);

  // Three steps with b twice: a pipeline may use the same skill more than once.
  auto updated =
      Call("PUT", "/api/pipelines/" + pipe, Json{{"name", "Entrega 2"}, {"steps", {step(b), step(a), step(b)}}}.dump());
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.json["name"], "Entrega 2");
  EXPECT_EQ(Json::parse(updated.json["metadata"].get<std::string>())["steps"].size(), 3u);
  // Renaming to "Entrega 2" keeps the slug, so the mirror file stays under "entrega" with the new
  // content.
  EXPECT_EQ(MirrorOf("loja", "entrega"), updated.json["content"]);
  // One event in all, which also shows that the refused update before it announced nothing.
  EXPECT_EQ(Events(), (std::vector<std::string>{"skill.saved " + Json{{"project_id", p}, {"skill_id", pipe}}.dump()}));
}

TEST_F(SkillApi, ExportDownloadsOnGetAndWritesANewFolderOnPostOnlyInTheExportsFolder) {
  const std::string p = NewProject("Loja");
  const std::string q = NewProject("Blog");
  const std::string a = NewSkill(p, "Deploy", "# Publica o site\n\npassos")["id"];
  // Same name in another project: the same slug, so the same export folder.
  const std::string other = NewSkill(q, "Deploy", "outra coisa")["id"];

  // This download is the reference for the rest of the test: the file written by the POST must
  // match it byte for byte.
  auto dl = Call("GET", "/api/skills/" + a + "/export");
  ASSERT_EQ(dl.status, 200) << dl.body;
  EXPECT_EQ(dl.headers["Content-Type"], "text/markdown; charset=utf-8");
  EXPECT_EQ(dl.headers["Content-Disposition"], "attachment; filename=\"SKILL.md\"");
  // The description is the text of the first heading without its mark. The content follows the
  // front matter unchanged, heading included.
  EXPECT_EQ(dl.body,
            "---\nname: Deploy\ndescription: Publica o site\norigin: learned\n---\n# Publica o site\n\npassos");
  ExpectError(Call("GET", "/api/skills/nope/export"), 404, "skill não encontrada");

  // In this test the allowed folder is exports under the temporary data directory, although the
  // error message calls it ~/.kelvra/exports. The folder "fora" is its sibling, so sharing the
  // data directory is not enough to be allowed.
  const sfs::path exports = dir.path / "exports";
  const sfs::path outside = dir.path / "fora";
  const auto body = [](const sfs::path& d) { return Json{{"dir", d.string()}}.dump(); };
  // A GET never writes, whatever it names.
  auto get = Call("GET", "/api/skills/" + a + "/export?dir=" + exports.string());
  EXPECT_EQ(get.status, 405) << get.body;
  EXPECT_NE(get.body.find("POST"), std::string::npos) << get.body;
  ExpectError(Call("POST", "/api/skills/nope/export", body(exports)), 404, "skill não encontrada");
  ExpectError(Call("POST", "/api/skills/" + a + "/export", "{}"), 400, "dir obrigatório");
  ExpectError(Call("POST", "/api/skills/" + a + "/export", Json{{"dir", "relativo/x"}}.dump()), 400,
              "dir deve ser um caminho absoluto");
  ExpectError(Call("POST", "/api/skills/" + a + "/export", body(outside)), 400,
              "pasta de exportação fora dos diretórios do projeto e de ~/.kelvra/exports");
  // The folder check must come before anything is created: a refused request leaves not even an
  // empty folder.
  EXPECT_FALSE(sfs::exists(outside));
  EXPECT_FALSE(sfs::exists(exports / "deploy"));

  // The skill's slug is added to the folder asked for, and the answer names the resulting path.
  const std::string target = (exports / "deploy").string();
  auto first = Call("POST", "/api/skills/" + a + "/export", body(exports));
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.body, EncodeAnswer(Json{{"dir", target}}));
  // The mask drops bits such as setgid, then the rest must be exactly owner read, write and
  // execute: nobody else may enter the exports folder.
  EXPECT_EQ(sfs::status(exports).permissions() & sfs::perms::all, sfs::perms::owner_all);
  EXPECT_EQ(ReadWholeFile(exports / "deploy" / "SKILL.md"), dl.body);
  Json sidecar = Json::parse(ReadWholeFile(exports / "deploy" / "quarden.meta.json"));
  EXPECT_EQ(sidecar["skill_id"], a);
  EXPECT_EQ(sidecar["generations"], 1);
  EXPECT_EQ(sidecar["lineage"][0]["evolution_type"], "learned");

  // Nothing is written over: not by the same skill after a change, not by
  // another skill with the same slug.
  const std::string kept = ReadWholeFile(exports / "deploy" / "SKILL.md");
  AddGeneration(a, "correction", "# Publica o site\n\nnovos passos");
  // The first id now has a newer generation and the second has other content, so either one
  // writing over the files would change what the next lines read.
  for (const std::string& id : {a, other})
    ExpectError(Call("POST", "/api/skills/" + id + "/export", body(exports)), 409, "já existe SKILL.md em " + target);
  EXPECT_EQ(ReadWholeFile(exports / "deploy" / "SKILL.md"), kept);
  // The sidecar is protected together with SKILL.md; otherwise the folder could pair one skill's
  // text with another's lineage.
  EXPECT_EQ(Json::parse(ReadWholeFile(exports / "deploy" / "quarden.meta.json"))["skill_id"], a);
}

TEST_F(SkillApi, ImportCreatesASkillFromSkillMd) {
  const std::string p = NewProject("Loja");
  const std::string q = NewProject("Blog");
  // Chosen to upset a careless parser: the content has its own "---" line, markup and quotes, and
  // the name below has a colon. All of it must survive export and import unchanged.
  const std::string content = "# Deploy\n\n---\npassos com <html> & \"aspas\"\n";
  const std::string a = NewSkill(p, "Deploy: produção", content)["id"];
  const std::string md = Call("GET", "/api/skills/" + a + "/export").body;
  Events();

  const std::string route = "/api/projects/" + q + "/skills/import";
  auto imported = Call("POST", route, Json{{"content", md}}.dump());
  ASSERT_EQ(imported.status, 201) << imported.body;
  const std::string id = imported.json["id"];
  EXPECT_NE(id, a);
  EXPECT_EQ(imported.json["project_id"], q);
  EXPECT_EQ(imported.json["name"], "Deploy: produção");
  EXPECT_EQ(imported.json["content"], content);
  // Origin is read from the exported front matter, while the policy, which the export doesn't
  // carry, starts at manual.
  EXPECT_EQ(imported.json["origin"], "learned");
  EXPECT_EQ(imported.json["evolution_policy"], "manual");
  EXPECT_EQ(MirrorOf("blog", imported.json["slug"]), content);
  auto gens = Call("GET", "/api/skills/" + id + "/generations");
  ASSERT_EQ(gens.json.size(), 1u);
  EXPECT_EQ(gens.json[0]["snapshot"], content);
  // The order matters: the skill is announced before its first generation.
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "skill.saved " + Json{{"project_id", q}, {"skill_id", id}}.dump(),
                          "skill.generation.created " +
                              Json{{"evolution_type", "learned"}, {"generation", 1}, {"skill_id", id}}.dump()}));

  // No front matter: everything is content, with the default name and origin.
  auto bare = Call("POST", route, Json{{"content", "\xEF\xBB\xBFsó texto"}}.dump());
  ASSERT_EQ(bare.status, 201) << bare.body;
  EXPECT_EQ(bare.json["name"], "Skill importada");
  EXPECT_EQ(bare.json["origin"], "imported");
  // The three bytes of the UTF-8 byte order mark at the start are dropped and do not become part
  // of the content.
  EXPECT_EQ(bare.json["content"], "só texto");

  for (const char* body : {"", "{}", "{\"content\":\"\"}", "{\"content\":1}"})
    ExpectError(Call("POST", route, body), 400, "content obrigatório");
  // An opening "---" that is never closed is an error; the text is not taken as plain content
  // instead.
  ExpectError(Call("POST", route, Json{{"content", "---\nname: x\nsem fim"}}.dump()), 400,
              "SKILL.md inválido: frontmatter não fechado");
  ExpectError(Call("POST", "/api/projects/nope/skills/import", Json{{"content", md}}.dump()), 404,
              "projeto não encontrado");
  // The round trip and the bare text make two; the refused bodies added none.
  EXPECT_EQ(Call("GET", "/api/skills?project_id=" + q).json.size(), 2u);
}
