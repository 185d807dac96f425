/*
 * Checks how a project's name becomes its slug and workspace folder, then the rows that hang from
 * a project: directories, memory versions, skills, secrets and sessions. Slugify is tested alone
 * first, since the slugs expected from CreateProject follow its rules and add a fallback word and
 * a number. The store tests set the fixture's clock with SetNow before writes whose times or order
 * they compare. Two tests write from several threads at once, and the last deletes a project with
 * plain SQL to see what the schema itself clears away.
 */
#include "store/projects.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/json.h"
#include "store/record_json.h"
#include "store/sessions.h"
#include "store/skill_generations.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/slug.h"
#include "store/store_fixture.h"

using namespace kelvra;
using namespace kelvra::store;

// After lower-casing, a run of bytes other than ASCII letters and digits becomes one dash, and
// dashes at either end are dropped. In "Meu Projeto Ágil" the space and the Á form a single run,
// so the result has one dash before "gil", not two. The result may be empty, which a caller has to
// handle.
TEST(Slugify, Rules) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Meu Projeto Ágil", "meu-projeto-gil"},
      {"Ção", "o"},  // the run "çã" is a separator, then trimmed
      {"Çã", ""},
      {"***", ""},
      {"", ""},
      {"  --Hello__World--  ", "hello-world"},
      {"Site 2", "site-2"},
      {"ÀB", "b"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},                       // KELVIN SIGN lower-cases to ASCII k
      {"\xC4\xB0stanbul", "istanbul"},  // I WITH DOT ABOVE lower-cases to ASCII i
      {"a\xFF"
       "b",
       "a-b"},  // an invalid byte separates
      {"ABC-def_123", "abc-def-123"},
  };
  for (const auto& c : cases) EXPECT_EQ(Slugify(c.name), c.want) << c.name;
}

using Projects = StoreTest;

// The cases share one store, so their order matters: "site!" reduces to site and gets -3 because
// the two rows before it hold site and site-2. Names that reduce to nothing share the base projeto
// and are numbered the same way.
TEST_F(Projects, SlugsAreUniqueNumberedAndFallBackToProjeto) {
  struct Case {
    const char* name;
    const char* slug;
  } cases[] = {
      {"Site", "site"}, {"Site", "site-2"}, {"site!", "site-3"}, {"***", "projeto"}, {"Çã", "projeto-2"}, {"Ção", "o"},
  };
  for (const auto& c : cases) {
    auto p = CreateProject(*store, c.name, "");
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->Slug, c.slug) << c.name;
    EXPECT_EQ(p->Name, c.name);
    // The folder uses the final slug, number included, so projects with the same name get separate
    // folders.
    EXPECT_EQ(p->WorkspaceDir, dir.path.string() + "/workspaces/" + c.slug);
    EXPECT_TRUE(p->Dirs.empty());
    EXPECT_EQ(p->ID.size(), 36u);
  }
}

TEST_F(Projects, ConcurrentCreationsWithOneNameGetDistinctSlugs) {
  // Sized before the threads start: each thread writes only its own element, so no lock is needed.
  // Growing the vector from the threads would be a data race.
  std::vector<std::string> slugs(8);
  {
    // The jthreads join when this vector leaves the inner scope, so the slugs are read only after
    // every creation has ended.
    std::vector<std::jthread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&, i] {
        auto p = CreateProject(*store, "Site", "");
        ASSERT_TRUE(p) << p.error().Text();
        slugs[i] = p->Slug;
      });
  }
  std::set<std::string> unique(slugs.begin(), slugs.end());
  EXPECT_EQ(unique.size(), 8u);
  // Eight creations should use site and then -2 to -8.
  EXPECT_TRUE(unique.count("site") && unique.count("site-8"));
}

TEST_F(Projects, GetUpdateDirsAndList) {
  auto empty = ListProjects(*store);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  SetNow(1000);
  auto a = CreateProject(*store, "Alpha", "first");
  SetNow(2000);
  auto b = CreateProject(*store, "Beta", "");
  ASSERT_TRUE(a && b);
  // The second "/srv/a" must succeed without adding a row, so Alpha ends with three directories.
  for (const char* d : {"/srv/z", "/srv/a", "/srv/M", "/srv/a"}) ASSERT_TRUE(AddProjectDir(*store, a->ID, d));
  ASSERT_TRUE(AddProjectDir(*store, b->ID, "/srv/a"));  // a directory may belong to several projects

  auto got = GetProject(*store, a->ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Dirs, (std::vector<std::string>{"/srv/M", "/srv/a", "/srv/z"}));  // byte order, no duplicate

  // Looked up by "/srv/z" because only Alpha has it; "/srv/a" belongs to both projects and would
  // not name one owner. The match is on the whole path, so the parent "/srv" finds nothing.
  auto by = ProjectByDir(*store, "/srv/z");
  ASSERT_TRUE(by);
  EXPECT_EQ(by->ID, a->ID);
  EXPECT_TRUE(ProjectByDir(*store, "/srv").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(GetProject(*store, "nope").error().Is(ErrorKind::NoRows));
  EXPECT_EQ(GetProject(*store, "nope").error().Text(), "sql: no rows in result set");

  // Renaming bumps the time and keeps slug and workspace.
  SetNow(3000);
  ASSERT_TRUE(UpdateProject(*store, a->ID, "Alpha Renamed", "new"));
  got = GetProject(*store, a->ID);
  EXPECT_EQ(got->Name, "Alpha Renamed");
  EXPECT_EQ(got->Description, "new");
  EXPECT_EQ(got->Slug, "alpha");
  EXPECT_EQ(got->WorkspaceDir, a->WorkspaceDir);
  EXPECT_EQ(got->UpdatedAt, 3000);
  EXPECT_TRUE(UpdateProject(*store, "nope", "x", "").error().Is(ErrorKind::NoRows));
  // Touching an unknown id succeeds, unlike updating one, which reports NoRows.
  EXPECT_TRUE(TouchProject(*store, "nope"));

  // Beta was created later, at 2000, but the rename at 3000 moves Alpha ahead of it.
  auto list = ListProjects(*store);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, a->ID);  // most recently updated first
  EXPECT_EQ((*list)[0].Dirs.size(), 3u);
  EXPECT_EQ((*list)[1].Dirs, (std::vector<std::string>{"/srv/a"}));
}

TEST_F(Projects, JsonHasWireOrderAndEmptyDirsAsArray) {
  SetNow(42);
  auto p = CreateProject(*store, "A<b>", "d");
  ASSERT_TRUE(p);
  // The whole answer is compared, so key order, the escaped angle brackets and the final line
  // break all count.
  EXPECT_EQ(EncodeAnswer(ToJson(*p)),
            "{\"id\":\"" + p->ID +
                "\",\"slug\":\"a-b\",\"name\":\"A\\u003cb\\u003e\",\"description\":\"d\",\"dirs\":[],"
                "\"created_at\":42,\"updated_at\":42,\"workspace_dir\":\"" +
                p->WorkspaceDir + "\"}\n");
  EXPECT_EQ(EncodeAnswer(ToJsonList(std::vector<Project>{})), "[]\n");
}

using Memory = StoreTest;

TEST_F(Memory, VersionsAppendAndRevertCopies) {
  auto p = CreateProject(*store, "P", "");
  auto other = CreateProject(*store, "Q", "");
  ASSERT_TRUE(p && other);

  // A project without memory is not an error: the answer is a blank version with ID 0 that still
  // carries the project's id. Callers tell it from a saved version by that ID.
  auto none = GetMemory(*store, p->ID);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->ID, 0);
  EXPECT_EQ(none->ProjectID, p->ID);
  EXPECT_EQ(none->Content, "");
  EXPECT_EQ(none->CreatedAt, 0);
  EXPECT_TRUE(GetMemory(*store, "no-such-project"));

  SetNow(5000);
  auto v1 = SaveMemory(*store, p->ID, "one", "first");
  SetNow(6000);
  auto v2 = SaveMemory(*store, p->ID, "two", "");
  auto foreign = SaveMemory(*store, other->ID, "theirs", "");
  ASSERT_TRUE(v1 && v2 && foreign);
  EXPECT_GT(v2->ID, v1->ID);
  EXPECT_EQ(GetProject(*store, p->ID)->UpdatedAt, 6000);  // a save touches the project
  EXPECT_EQ(GetMemory(*store, p->ID)->Content, "two");

  // A version is found only within its own project: this id exists, but under the other one, and
  // fails just as the unknown 999 does.
  EXPECT_TRUE(RevertMemory(*store, p->ID, foreign->ID).error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(RevertMemory(*store, p->ID, 999).error().Is(ErrorKind::NoRows));
  auto r = RevertMemory(*store, p->ID, v1->ID);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Content, "one");
  EXPECT_EQ(r->Note, "revert");

  auto list = ListMemoryVersions(*store, p->ID);
  ASSERT_TRUE(list);
  // The revert adds a third row holding the text of the first. The clock was last set to 6000
  // before both "two" and the revert, so newest first cannot rest on the time alone.
  ASSERT_EQ(list->size(), 3u);  // history is never rewritten
  EXPECT_EQ((*list)[0].ID, r->ID);
  EXPECT_EQ((*list)[1].Content, "two");
  EXPECT_EQ((*list)[2].Note, "first");
  EXPECT_TRUE(ListMemoryVersions(*store, "none")->empty());
}

TEST_F(Memory, ConcurrentSavesEachCreateTheirOwnVersion) {
  auto p = CreateProject(*store, "P", "");
  ASSERT_TRUE(p);
  constexpr int kThreads = 6, kEach = 20;
  // One list per thread, all made up front, so the threads never append to the same vector.
  std::vector<std::vector<int64_t>> ids(kThreads);
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto v = SaveMemory(*store, p->ID, "t" + std::to_string(t) + "-" + std::to_string(i), "");
          ASSERT_TRUE(v) << v.error().Text();
          ids[t].push_back(v->ID);
        }
      });
  }
  std::set<int64_t> all;
  for (auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  // Distinct ids alone would not show a lost text. Each save writes its own content, "t0-0" to
  // "t5-19", so 6 * 20 = 120 distinct texts must be stored.
  EXPECT_EQ(Scalar("SELECT count(DISTINCT content) FROM memory_versions WHERE project_id = ?", p->ID),
            kThreads * kEach);
}

using Cascade = StoreTest;

// Deleting a project (only ever done directly in SQLite) removes what belongs
// to it and keeps sessions and the secret audit trail.
TEST_F(Cascade, DeletingAProjectFollowsTheForeignKeys) {
  auto p = CreateProject(*store, "Doomed", "");
  auto keep = CreateProject(*store, "Kept", "");
  ASSERT_TRUE(p && keep);
  ASSERT_TRUE(AddProjectDir(*store, p->ID, "/d"));
  ASSERT_TRUE(SaveMemory(*store, p->ID, "m", ""));
  auto k = CreateSkill(*store, p->ID, "S", "c");
  ASSERT_TRUE(k);
  ASSERT_TRUE(AddGeneration(*store, k->ID, GenerationInput{.EvolutionType = "learned", .Snapshot = "c2"}));
  Session rec;
  rec.ProjectID = p->ID;
  rec.Adapter = "claude-code";
  rec.Mode = "wrapper";
  auto sess = CreateSession(*store, rec);
  ASSERT_TRUE(sess);
  ASSERT_TRUE(RecordSkillUsageStart(*store, k->ID, sess->ID, 1));
  // This row points at the project, the session and the skill, so it has to come after all three
  // exist.
  Exec("INSERT INTO suggestions (id, project_id, session_id, skill_id, type, title, created_at) VALUES ('sg', '" +
       p->ID + "', '" + sess->ID + "', '" + k->ID + "', 'new_skill', 't', 1)");
  Exec("INSERT INTO secrets (id, project_id, name, mode, created_at, updated_at) VALUES ('sec', '" + p->ID +
       "', 'TOKEN', 'recipe', 1, 1)");
  Exec("INSERT INTO secret_audit (secret_id, secret_name, project_id, action, created_at) VALUES ('sec', 'TOKEN', '" +
       p->ID + "', 'granted', 1)");
  ASSERT_TRUE(SaveMemory(*store, keep->ID, "stays", ""));

  // Nothing but the foreign keys does the clean-up here; no store function runs.
  Exec("DELETE FROM projects WHERE id = '" + p->ID + "'");

  // The counts need no project filter, since the only row of these tables made for the kept
  // project is the memory "stays". The audit row loses its secret_id when the secret goes, and its
  // own copy of the name still tells which secret it was about.
  struct Case {
    const char* what;
    const char* sql;
    int64_t want;
  } cases[] = {
      {"directories", "SELECT count(*) FROM project_dirs", 0},
      {"memory of the deleted project", "SELECT count(*) FROM memory_versions WHERE content = 'm'", 0},
      {"memory of another project", "SELECT count(*) FROM memory_versions WHERE content = 'stays'", 1},
      {"skills", "SELECT count(*) FROM skills", 0},
      {"generations", "SELECT count(*) FROM skill_generations", 0},
      {"usage", "SELECT count(*) FROM skill_usage", 0},
      {"suggestions", "SELECT count(*) FROM suggestions", 0},
      {"secrets", "SELECT count(*) FROM secrets", 0},
      {"sessions stay", "SELECT count(*) FROM sessions", 1},
      {"sessions lose the project", "SELECT count(*) FROM sessions WHERE project_id IS NULL", 1},
      {"audit stays", "SELECT count(*) FROM secret_audit WHERE secret_id IS NULL AND secret_name = 'TOKEN'", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Scalar(c.sql), c.want) << c.what;
  // The project_id is NULL in the row by now and is read back as an empty string.
  EXPECT_EQ(GetSession(*store, sess->ID)->ProjectID, "");
}
