// The project, memory, skill, session and settings endpoints over a real
// store and mirror in a temporary data directory.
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
#include "store/db.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/store.h"
#include "support/temp_dir.h"

using namespace kelvra;
using namespace kelvra::http;
using namespace kelvra::httpapi;

namespace {

using Api = ApiTest;

// The whole body is compared byte for byte, final newline included, so an added member or
// different spacing fails too. The message goes into the expected JSON unescaped and so must hold
// no quote, backslash or control character.
void ExpectError(const Api::Answer& a, int status, const std::string& message) {
  EXPECT_EQ(a.status, status) << a.body;
  EXPECT_EQ(a.body, "{\"error\":\"" + message + "\"}\n");
}

}  // namespace

TEST_F(Api, ProjectsCreateListGetRename) {
  auto empty = Call("GET", "/api/projects");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");

  // Each body fails to give a non-empty string name in its own way: no bytes, no member, an empty
  // string, an array, a number, text that is not JSON. They share one answer, so a body that
  // cannot be parsed is not told apart from a missing name.
  for (const char* body : {"", "{}", "{\"name\":\"\"}", "[1]", "{\"name\":5}", "nonsense"})
    ExpectError(Call("POST", "/api/projects", body), 400, "name obrigatório");

  // The directories arrive unsorted with a duplicate: /srv/b, /srv/a, /srv/b must come back as
  // /srv/a, /srv/b. The unknown member "extra" is ignored rather than refused, and the key list
  // below shows that it is not echoed.
  auto created = Call("POST", "/api/projects",
                      R"({"name":"Meu Site","description":"d","dirs":["/srv/b","/srv/a","/srv/b"],"extra":1})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.json["id"];
  const std::string announced = Json{{"project_id", id}}.dump();
  // Exactly one event since the start of the test, so the refused posts above announced nothing.
  EXPECT_EQ(Events(), std::vector<std::string>{"project.created " + announced});
  EXPECT_EQ(created.json["slug"], "meu-site");
  EXPECT_EQ(created.json["dirs"], Json::parse(R"(["/srv/a","/srv/b"])"));
  // Keys are collected in iteration order and compared as a sequence, so the order of the members
  // is part of what clients get, not only their presence.
  std::vector<std::string> keys;
  for (auto it = created.json.begin(); it != created.json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "slug", "name", "description", "dirs", "created_at", "updated_at",
                                            "workspace_dir"}));
  // The slug "meu-site" is taken, so the second project of that name gets the suffix 2. This
  // project also gives the list at the end a second row to be ordered against.
  EXPECT_EQ(Call("POST", "/api/projects", R"({"name":"Meu Site"})").json["slug"], "meu-site-2");

  auto got = Call("GET", "/api/projects/" + id);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, created.body);
  ExpectError(Call("GET", "/api/projects/nope"), 404, "projeto não encontrado");

  ExpectError(Call("PUT", "/api/projects/" + id, R"({"name":""})"), 400, "name obrigatório");
  ExpectError(Call("PUT", "/api/projects/nope", R"({"name":"x"})"), 404, "projeto não encontrado");
  // Drops the event of the second create, so that the comparison after the rename sees only what
  // the rename published.
  Events();
  auto renamed = Call("PUT", "/api/projects/" + id, R"({"name":"Outro","description":"e","dirs":["/x"]})");
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body, "{\"ok\":true}\n");
  EXPECT_EQ(Events(), std::vector<std::string>{"project.updated " + announced});
  got = Call("GET", "/api/projects/" + id);
  EXPECT_EQ(got.json["name"], "Outro");
  // The slug is fixed at creation: the name is now "Outro" but the slug still comes from "Meu
  // Site". Mirrored files are kept under a folder named after the slug, as the memory test shows
  // with projects/site.
  EXPECT_EQ(got.json["slug"], "meu-site");
  EXPECT_EQ(got.json["dirs"].size(), 2u);  // directories do not change through this route

  auto list = Call("GET", "/api/projects");
  ASSERT_EQ(list.json.size(), 2u);
  EXPECT_EQ(list.json[0]["id"], id);  // the rename made it the most recent
}

TEST_F(Api, MemorySaveVersionsRevertAndMirror) {
  const std::string id = NewProject("Site");
  auto none = Call("GET", "/api/projects/" + id + "/memory");
  EXPECT_EQ(none.status, 200);
  // A project without a memory is not an error: the answer is 200 with id 0 and empty content,
  // which a client must read as "nothing saved yet".
  EXPECT_EQ(none.json["id"], 0);
  EXPECT_EQ(none.json["content"], "");
  // Reading is lenient about the project as well: an unknown one gives the same empty record,
  // while the save below answers 404 for it.
  EXPECT_EQ(Call("GET", "/api/projects/nope/memory").json["id"], 0);
  EXPECT_EQ(Call("GET", "/api/projects/" + id + "/memory/versions").body, "[]\n");

  EXPECT_EQ(Call("PUT", "/api/projects/" + id + "/memory", "").status, 400);
  EXPECT_EQ(Call("PUT", "/api/projects/" + id + "/memory", R"({"content":1})").status, 400);
  ExpectError(Call("PUT", "/api/projects/nope/memory", R"({"content":"x"})"), 404, "projeto não encontrado");

  // In the raw string the \n is a JSON escape of two characters. The parser turns it into one line
  // break, and that is what the mirrored file must hold.
  auto v1 = Call("PUT", "/api/projects/" + id + "/memory", R"({"content":"primeira\nversão","note":"n1"})");
  ASSERT_EQ(v1.status, 200) << v1.body;
  EXPECT_EQ(v1.json["note"], "n1");
  EXPECT_EQ(Slurp("projects/site/memory.md"), "primeira\nversão");
  auto v2 = Call("PUT", "/api/projects/" + id + "/memory", R"({"content":"segunda"})");
  EXPECT_EQ(Slurp("projects/site/memory.md"), "segunda");

  const std::string other = NewProject("Other");
  // This version really exists in the store, under the other project. The 404 that follows can
  // therefore come only from comparing the version's project, not from a failed lookup by id.
  auto foreign = Call("PUT", "/api/projects/" + other + "/memory", R"({"content":"deles"})");
  auto bad = Call("POST", "/api/projects/" + id + "/memory/revert",
                  "{\"version_id\":" + std::to_string(foreign.json["id"].get<int64_t>()) + "}");
  ExpectError(bad, 404, "versão de memória não encontrada");  // another project's version is not this project's
  ExpectError(Call("POST", "/api/projects/" + id + "/memory/revert", R"({"version_id":987654})"), 404,
              "versão de memória não encontrada");
  // An id of the wrong JSON type is a bad request, not an unknown version, hence 400 where the
  // number 987654 got 404.
  EXPECT_EQ(Call("POST", "/api/projects/" + id + "/memory/revert", R"({"version_id":"1"})").status, 400);

  // A revert does not move back to the old row. It saves the content of the first version as a new
  // version with the note "revert", and the mirror is rewritten as for an ordinary save.
  auto reverted = Call("POST", "/api/projects/" + id + "/memory/revert",
                       "{\"version_id\":" + std::to_string(v1.json["id"].get<int64_t>()) + "}");
  ASSERT_EQ(reverted.status, 200) << reverted.body;
  EXPECT_EQ(reverted.json["note"], "revert");
  EXPECT_EQ(reverted.json["content"], "primeira\nversão");
  EXPECT_EQ(Slurp("projects/site/memory.md"), "primeira\nversão");

  auto versions = Call("GET", "/api/projects/" + id + "/memory/versions");
  // Three rows: the first save, the second and the revert, newest first. The refused reverts added
  // none, and the other project's version does not show here.
  ASSERT_EQ(versions.json.size(), 3u);
  EXPECT_EQ(versions.json[0]["id"], reverted.json["id"]);
  EXPECT_EQ(versions.json[1]["id"], v2.json["id"]);
  EXPECT_EQ(Call("GET", "/api/projects/" + id + "/memory").body, reverted.body);
}

TEST_F(Api, MirrorFailureDoesNotFailTheSave) {
  const std::string id = NewProject("Site");
  // A directory at the path of the mirrored file makes writing that file fail while the store
  // stays usable. The save must still answer 200, and the read that follows must give back the
  // stored text.
  std::filesystem::create_directories(dir.path / "projects" / "site" / "memory.md");  // a folder in the way
  auto v = Call("PUT", "/api/projects/" + id + "/memory", R"({"content":"kept"})");
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(Call("GET", "/api/projects/" + id + "/memory").json["content"], "kept");
}

TEST_F(Api, SkillsCreateListEditAndMirror) {
  const std::string a = NewProject("Alpha");
  const std::string b = NewProject("Beta");
  ExpectError(Call("POST", "/api/projects/" + a + "/skills", R"({"content":"x"})"), 400, "name obrigatório");
  ExpectError(Call("POST", "/api/projects/nope/skills", R"({"name":"x"})"), 404, "projeto não encontrado");

  auto k = Call("POST", "/api/projects/" + a + "/skills", R"({"name":"Deploy","content":"passos"})");
  // Only name and content were sent, so the generation, policy, origin and metadata checked below
  // are the defaults of a skill made through this route.
  ASSERT_EQ(k.status, 201) << k.body;
  EXPECT_EQ(k.json["slug"], "deploy");
  EXPECT_EQ(k.json["active_generation"], 1);
  EXPECT_EQ(k.json["evolution_policy"], "manual");
  EXPECT_EQ(k.json["origin"], "learned");
  EXPECT_EQ(k.json["metadata"], "{}");
  EXPECT_EQ(Slurp("projects/alpha/skills/deploy.md"), "passos");
  // A repeated name in one project gets the next slug and a mirror file of its own, so the second
  // skill does not overwrite deploy.md.
  auto k2 = Call("POST", "/api/projects/" + a + "/skills", R"({"name":"Deploy","content":"outro"})");
  EXPECT_EQ(k2.json["slug"], "deploy-2");
  EXPECT_EQ(Slurp("projects/alpha/skills/deploy-2.md"), "outro");
  // A third skill in another project makes the counts below differ: 3 without a filter, 2 for the
  // first project.
  Call("POST", "/api/projects/" + b + "/skills", R"({"name":"Deploy"})");

  EXPECT_EQ(Call("GET", "/api/skills").json.size(), 3u);
  EXPECT_EQ(Call("GET", "/api/skills?project_id=" + a).json.size(), 2u);
  // An empty project_id means no filter, the same as leaving it out. An id that matches nothing
  // gives an empty list, not a 404.
  EXPECT_EQ(Call("GET", "/api/skills?project_id=").json.size(), 3u);
  EXPECT_EQ(Call("GET", "/api/skills?project_id=none").body, "[]\n");

  const std::string kid = k.json["id"];
  ExpectError(Call("PUT", "/api/skills/nope", R"({"name":"x"})"), 404, "skill não encontrada");
  EXPECT_EQ(Call("PUT", "/api/skills/" + kid, "[]").status, 400);
  // An edit, unlike a create, accepts an empty name. The slug stays "deploy", so the same mirror
  // file is rewritten, and the active generation remains 1.
  auto edited = Call("PUT", "/api/skills/" + kid, R"({"name":"","content":"novo"})");
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(edited.json["name"], "");
  EXPECT_EQ(edited.json["slug"], "deploy");
  EXPECT_EQ(edited.json["content"], "novo");
  EXPECT_EQ(edited.json["active_generation"], 1);
  EXPECT_EQ(Slurp("projects/alpha/skills/deploy.md"), "novo");
  // The first skill was created before the second but edited after it, so a list ordered by
  // creation would fail here.
  EXPECT_EQ(Call("GET", "/api/skills?project_id=" + a).json[0]["id"], kid);  // most recently updated first
}

TEST_F(Api, SessionsListWithoutTokens) {
  EXPECT_EQ(Call("GET", "/api/sessions").body, "[]\n");
  const std::string p = NewProject("P");
  // The sessions are written straight to the store. One record is inserted twice, first without a
  // project and then with one, and must give two rows, of which the project filter finds one.
  store::Session rec;
  rec.Adapter = "claude-code";
  rec.Mode = "wrapper";
  rec.MCPToken = "very-secret-token";
  ASSERT_TRUE(store::CreateSession(*st, rec));
  rec.ProjectID = p;
  ASSERT_TRUE(store::CreateSession(*st, rec));
  auto all = Call("GET", "/api/sessions");
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.json.size(), 2u);
  // The raw body is searched rather than a single member, so the token would be found under
  // whatever name it appeared. The search for "mcp_token" also rules out the member with an empty
  // value.
  EXPECT_EQ(all.body.find("very-secret-token"), std::string::npos);
  EXPECT_EQ(all.body.find("mcp_token"), std::string::npos);
  auto mine = Call("GET", "/api/sessions?project_id=" + p);
  ASSERT_EQ(mine.json.size(), 1u);
  EXPECT_EQ(mine.json[0]["project_id"], p);

  auto one = Call("GET", "/api/sessions/" + mine.json[0]["id"].get<std::string>());
  EXPECT_EQ(one.status, 200);
  // A single session has the same shape as its entry in the list, so a member added to one must be
  // added to the other.
  EXPECT_EQ(one.json, mine.json[0]);
  EXPECT_EQ(one.body.find("very-secret-token"), std::string::npos);
  ExpectError(Call("GET", "/api/sessions/nope"), 404, "sessão não encontrada");
  // Without a terminal manager a kill only ends the record; an unknown id is 404.
  ExpectError(Call("POST", "/api/sessions/nope/kill"), 404, "sql: no rows in result set");
}

TEST_F(Api, Settings) {
  // Nothing is stored yet, so these values are defaults filled in by the read. The exact string
  // also fixes which settings are shown and in what order.
  EXPECT_EQ(Call("GET", "/api/settings").body, "{\"headless_adapter\":\"claude-code\",\"retention_days\":\"30\"}\n");

  // A body is accepted or refused as a whole. Two rows put a valid retention_days beside a bad
  // member, so writing members one at a time as they are checked would leave "7" behind.
  struct Case {
    const char* body;
    int status;
  } refused[] = {
      {R"({"auto_daily_cap":5})", 400},
      {R"({"retention_days":"7","auto_daily_cap":5})", 400},
      {"[]", 400},
      {"", 400},
      {R"({"vault_salt":"00112233445566778899aabbccddeeff"})", 400},
      {R"({"retention_days":"7","vault_salt":"x"})", 400},
  };
  for (const auto& c : refused) EXPECT_EQ(Call("PUT", "/api/settings", c.body).status, c.status) << c.body;
  // The store is asked directly because the GET route would answer "30" for a missing row. Getting
  // the fallback "unset" back shows that no value was stored at all.
  EXPECT_EQ(st->GetSetting("retention_days", "unset"), "unset");  // nothing stored by a refused body
  EXPECT_EQ(st->GetSetting("vault_salt", "unset"), "unset");
  auto salt = Call("PUT", "/api/settings", R"({"vault_salt":"x"})");
  EXPECT_NE(salt.json["error"].get<std::string>().find("vault_salt"), std::string::npos);

  auto ok = Call("PUT", "/api/settings", R"({"auto_daily_cap":"5","retention_days":"7","headless_adapter":"codex"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  // This setting can be written but is not among those the GET lists, so only the store can show
  // that it was saved.
  EXPECT_EQ(st->GetSetting("auto_daily_cap", ""), "5");
  EXPECT_EQ(Call("GET", "/api/settings").body, "{\"headless_adapter\":\"codex\",\"retention_days\":\"7\"}\n");
}

// Bad input changes nothing: relative folders, names too long, and promoting
// a session that does not exist (which once created the project anyway).
TEST_F(Api, BadNamesFoldersAndSessionsChangeNothing) {
  // One character past the limit of 200, so an off-by-one in the comparison would let it through.
  const std::string long_name(201, 'a');
  const std::string long_accents = [] {
    std::string s;
    // Each "é" is two bytes in UTF-8, so the string has 400 bytes but 200 characters. It is built
    // by appending because the repeat constructor of std::string takes a single char.
    for (int i = 0; i < 200; ++i) s += "é";
    return s;
  }();
  struct Case {
    std::string method, target, body;
    std::string error;
  };
  const std::string p = NewProject("Existe");
  // The promote row names a session that does not exist and still expects 400: the name is checked
  // before the session is looked up. With a short name the same session gives 404 below.
  const Case cases[] = {
      {"POST", "/api/projects", Json{{"name", "X"}, {"dirs", {"relativo/dir"}}}.dump(),
       "diretório deve ser um caminho absoluto: relativo/dir"},
      {"POST", "/api/projects", Json{{"name", "X"}, {"dirs", {""}}}.dump(), "diretório deve ser um caminho absoluto: "},
      {"POST", "/api/projects", Json{{"name", long_name}}.dump(), "name longo demais: no máximo 200 caracteres"},
      {"PUT", "/api/projects/" + p, Json{{"name", long_name}}.dump(), "name longo demais: no máximo 200 caracteres"},
      {"POST", "/api/projects/" + p + "/skills", Json{{"name", long_name}}.dump(),
       "name longo demais: no máximo 200 caracteres"},
      {"POST", "/api/sessions/nope/promote", Json{{"name", long_name}}.dump(),
       "name longo demais: no máximo 200 caracteres"},
  };
  for (const auto& c : cases) ExpectError(Call(c.method, c.target, c.body), 400, c.error);
  ExpectError(Call("POST", "/api/sessions/nope/promote", Json{{"name", "Novo"}}.dump()), 404, "sessão não encontrada");
  // This count must come before the accented name is posted at the end, since that request does
  // create a project.
  auto projects = Call("GET", "/api/projects");
  ASSERT_EQ(projects.json.size(), 1u);  // only the one made above
  EXPECT_EQ(projects.json[0]["name"], "Existe");
  // 200 characters of two bytes each are still 200 characters.
  EXPECT_EQ(Call("POST", "/api/projects", Json{{"name", long_accents}}.dump()).status, 201);
}
