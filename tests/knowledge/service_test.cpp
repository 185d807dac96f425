// The knowledge services over a real store and mirror: the mirror follows
// commit order under concurrent saves, and heals after a crash; projects and
// suggestion retyping change in one transaction and are announced.
#include "knowledge/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "bus/bus.h"
#include "core/json.h"
#include "mirror/mirror.h"
#include "sqlite/stmt.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/skills.h"
#include "store/store.h"
#include "store/suggestions.h"
#include "support/files.h"
#include "support/knowledge_services.h"
#include "support/temp_dir.h"

using namespace kelvra;
namespace sfs = std::filesystem;

namespace {

// Members are destroyed in reverse order of declaration, so the subscription goes before its bus,
// and the mirror and the store go before the temporary directory. Keep that order when adding a
// member.
class Knowledge : public ::testing::Test {
 protected:
  void SetUp() override {
    st = std::move(*store::Store::Open(dir.File("kelvra.db")));
    // Subscribing comes first, yet the queue starts empty in the tests: the project below is
    // written straight to the store, which has not been given this bus.
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    project = *store::CreateProject(*st, "Loja", "");
  }
  sfs::path Memory() { return dir.path / "projects" / project.Slug / "memory.md"; }
  // The events published since the last call, as "type payload".
  std::vector<std::string> Events() {
    // Empties the queue and stops at the first TryNext that yields nothing, without waiting. A
    // bare call to Events() therefore serves to discard what the setup steps published.
    std::vector<std::string> out;
    while (auto ev = events->TryNext()) out.push_back(ev->Type + " " + ev->Payload.dump());
    return out;
  }
  // An imported session that ran in `dir`, without project.
  std::string ImportedSession(const std::string& dir) {
    store::Session rec;
    rec.Adapter = "claude-code";
    rec.Mode = "observed";
    rec.Status = "observed";
    // The parameter hides the fixture's TempDir of the same name. This path is plain text stored
    // in the session; no such folder is created.
    rec.SourceDir = dir;
    auto s = store::CreateSession(*st, rec);
    EXPECT_TRUE(s) << s.error().Text();
    return s->ID;
  }
  // Makes the store refuse the directory /recusado, as a failing constraint would.
  void RefuseDirectory() {
    auto c = st->Acquire();
    // The trigger becomes part of the database schema, so it applies to the services' connections
    // too, not just this one. RAISE(ABORT) undoes the failing statement but leaves earlier
    // statements of the same transaction in place, so undoing the rest falls to the service under
    // test.
    ASSERT_TRUE(sqlite::Exec(c.db(),
                             "CREATE TRIGGER refuse_dir BEFORE INSERT ON project_dirs WHEN NEW.dir = '/recusado' "
                             "BEGIN SELECT RAISE(ABORT, 'diretório recusado'); END"));
  }

  TempDir dir;
  std::unique_ptr<store::Store> st;
  mirror::Mirror mirror{dir.path.string()};
  bus::Bus bus;
  std::unique_ptr<bus::Subscription> events;
  store::Project project;
};

TEST_F(Knowledge, ConcurrentSavesLeaveTheMirrorEqualToTheCurrentVersion) {
  KnowledgeServices s(st.get(), &mirror, &bus);
  // Six threads save 25 versions each, 150 in all, to the same memory. The counter t is captured
  // by value because the loop goes on changing it; the other captures are references, valid since
  // the threads are joined before the scope ends.
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t)
    writers.emplace_back([&, t] {
      // ASSERT_TRUE returns from the lambda alone: a failed save ends that writer while the others
      // go on.
      for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(s.memory().Save(project.ID, "versão " + std::to_string(t) + "." + std::to_string(i), ""));
    });
  for (auto& w : writers) w.join();
  // Which save commits last is not fixed, so the file is compared with whatever the store holds as
  // current. A file written out of commit order would keep an older text and differ here.
  EXPECT_EQ(ReadWholeFile(Memory()), store::GetMemory(*st, project.ID)->Content);
}

TEST_F(Knowledge, EachChangeIsMirroredThenAnnounced) {
  KnowledgeServices s(st.get(), &mirror, &bus);
  auto v = s.memory().Save(project.ID, "# Memória", "nota");
  ASSERT_TRUE(v);
  EXPECT_EQ(ReadWholeFile(Memory()), "# Memória");
  // TryNext does not wait, so the announcement must already be queued when Save returns.
  auto ev = events->TryNext();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, "memory.saved");
  EXPECT_EQ(ev->Payload["project_id"], project.ID);
  EXPECT_EQ(ev->Payload["version_id"], v->ID);

  auto k = s.skills().Create(project.ID, "Deploy", "passo 1");
  ASSERT_TRUE(k);
  // The file name comes from the slug the service returned, so Update must keep the same slug for
  // the second read to find the new text.
  auto skill_file = dir.path / "projects" / project.Slug / "skills" / (k->Slug + ".md");
  EXPECT_EQ(ReadWholeFile(skill_file), "passo 1");
  ASSERT_TRUE(s.skills().Update(k->ID, "Deploy", "passo 2"));
  EXPECT_EQ(ReadWholeFile(skill_file), "passo 2");
  // Checks the oldest announcement still queued, the one after memory.saved. Whatever follows it
  // is drained below, before the refused save.
  EXPECT_EQ(events->TryNext()->Type, "skill.saved");

  // Nothing is written or announced for a project that does not exist.
  while (events->TryNext()) {
  }
  auto missing = s.memory().Save("nope", "x", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));
  EXPECT_FALSE(events->TryNext());
}

TEST_F(Knowledge, MirrorHealsAfterACrash) {
  KnowledgeServices s(st.get(), &mirror, &bus);
  // The first versions go through the service, so both files exist with old content before the
  // store is changed behind the mirror's back.
  ASSERT_TRUE(s.memory().Save(project.ID, "v1", ""));
  auto k = s.skills().Create(project.ID, "Deploy", "passo 1");
  ASSERT_TRUE(k);
  // A crash between the commit and the mirror write: the database moved on,
  // the files did not, and a temporary file of the interrupted write is left.
  ASSERT_TRUE(store::SaveMemory(*st, project.ID, "v2", ""));
  // Writing through the store functions commits without touching the mirror, which leaves the
  // files at "v1" and "passo 1".
  ASSERT_TRUE(store::UpdateSkill(*st, k->ID, "Deploy", "passo 2"));
  auto stray = Memory().string() + ".tmp-1a2b3c4d";
  // The unnamed stream is destroyed at the end of the statement, so the stray file is written and
  // closed before healing looks at the folder.
  std::ofstream(stray) << "v";
  auto skill_file = dir.path / "projects" / project.Slug / "skills" / (k->Slug + ".md");

  // A second set of services over the same store and mirror stands in for the restarted process.
  KnowledgeServices after_restart(st.get(), &mirror, &bus);
  ASSERT_TRUE(knowledge::HealMirror(after_restart.commits()));
  EXPECT_EQ(ReadWholeFile(Memory()), "v2");
  EXPECT_EQ(ReadWholeFile(skill_file), "passo 2");
  EXPECT_FALSE(sfs::exists(stray));

  // A project whose memory was never saved gets no file.
  auto other = store::CreateProject(*st, "Vazio", "");
  ASSERT_TRUE(knowledge::HealMirror(after_restart.commits()));
  EXPECT_FALSE(sfs::exists(dir.path / "projects" / other->Slug / "memory.md"));
}

TEST_F(Knowledge, EachProjectChangeIsAnnounced) {
  KnowledgeServices s(st.get(), &mirror, &bus);
  // The session exists before the project and ran in a subfolder of /src/loja, so creating the
  // project with that folder must attach it: hence the count of 1 below.
  const std::string session = ImportedSession("/src/loja/web");
  Events();
  auto p = s.projects().Create("Loja nova", "descrição", {"/src/loja"});
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Dirs, std::vector<std::string>{"/src/loja"});
  EXPECT_EQ(store::GetSession(*st, session)->ProjectID, p->ID);
  const std::string id = Json{{"project_id", p->ID}}.dump();
  // Comparing the whole list fixes the order as well as the content: the project is announced
  // first, then the attached sessions, and nothing else.
  EXPECT_EQ(Events(), (std::vector<std::string>{"project.created " + id, R"(sessions.attached {"count":1})"}));

  struct Move {
    const char* what;
    std::function<Status()> run;
    std::vector<std::string> want;
  };
  // The service methods return results of different types; this reduces them to a Status so that
  // one table can hold them, and keeps the error.
  auto ok = [](auto r) -> Status { return r ? Ok() : Status(Fail(r.error())); };
  // The steps run in order on the same project and build on each other: /src/loja must still be
  // there to be removed, and the deletion has to come last. The lambdas hold references to s and
  // p.
  const std::vector<Move> moves = {
      {"renomear", [&] { return ok(s.projects().Update(p->ID, "Loja", "outra")); }, {"project.updated " + id}},
      {"pasta nova", [&] { return ok(s.projects().AddDirs(p->ID, {"/src/api"})); }, {"project.updated " + id}},
      {"pasta removida (a sessão sai do projeto)",
       [&] { return ok(s.projects().RemoveDir(p->ID, "/src/loja")); },
       {"project.updated " + id, R"(sessions.attached {"count":1})"}},
      {"projeto apagado", [&] { return ok(s.projects().Delete(p->ID)); }, {"project.deleted " + id}},
  };
  for (const auto& m : moves) {
    ASSERT_TRUE(m.run()) << m.what;
    EXPECT_EQ(Events(), m.want) << m.what;
  }
  EXPECT_TRUE(store::GetProject(*st, p->ID).error().Is(ErrorKind::NoRows));
}

TEST_F(Knowledge, AFailingDirectoryLeavesNoProjectBehind) {
  KnowledgeServices s(st.get(), &mirror, &bus);
  RefuseDirectory();
  const size_t before = store::ListProjects(*st)->size();
  Events();

  // /src/ok is accepted by the trigger and /recusado is not, so a creation done piece by piece
  // would leave a project holding /src/ok.
  auto made = s.projects().Create("Meio feito", "", {"/src/ok", "/recusado"});
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().Text().find("diretório recusado"), std::string::npos) << made.error().Text();
  EXPECT_EQ(store::ListProjects(*st)->size(), before);
  EXPECT_FALSE(store::ProjectByDir(*st, "/src/ok"));

  // Adding folders is all or nothing too.
  ASSERT_FALSE(s.projects().AddDirs(project.ID, {"/src/ok", "/recusado"}));
  EXPECT_TRUE(store::GetProject(*st, project.ID)->Dirs.empty());

  // And so is a project proposed by a suggestion: it stays pending.
  store::Suggestion rec;
  rec.Type = "create_project";
  rec.Title = "Meio feito";
  rec.Payload = R"({"name":"Meio feito","dirs":["/src/ok","/recusado"]})";
  auto sg = s.suggestions().Create(rec);
  ASSERT_TRUE(sg);
  // Discards what creating the suggestion published, so that the final check sees just the failed
  // acceptance.
  Events();
  ASSERT_FALSE(s.suggestions().Accept(sg->ID));
  EXPECT_EQ(store::GetSuggestion(*st, sg->ID)->Status, "pending");
  EXPECT_EQ(store::ListProjects(*st)->size(), before);
  EXPECT_TRUE(Events().empty());
}

TEST_F(Knowledge, RetypingASuggestionIsAnnouncedToTheQueue) {
  KnowledgeServices s(st.get(), &mirror, &bus);
  auto k = s.skills().Create(project.ID, "Deploy", "passo 1");
  ASSERT_TRUE(k);
  store::Suggestion rec;
  rec.ProjectID = project.ID;
  rec.SkillID = k->ID;
  rec.Type = "skill.variant";
  rec.Title = "Variante";
  // The payload carries the parent skill as well as the SkillID field, which makes the suggestion
  // a variant of an existing skill.
  rec.Payload = Json{{"content", "passo 1b"}, {"parent_skill_ids", Json::array({k->ID})}}.dump();
  auto sg = s.suggestions().Create(rec);
  ASSERT_TRUE(sg);
  Events();

  auto retyped = s.suggestions().Retype(sg->ID, "skill.learned");
  ASSERT_TRUE(retyped) << retyped.error().Text();
  EXPECT_EQ(retyped->Type, "skill.learned");
  // A learned skill stands on its own, so retyping must also clear the link to the skill the
  // variant came from.
  EXPECT_FALSE(retyped->SkillID);
  auto ev = events->TryNext();
  ASSERT_TRUE(ev);
  // The event type says resolved although the suggestion is still pending; listeners have to read
  // the status in the payload to tell a retyping from a decision.
  EXPECT_EQ(ev->Type, "suggestion.resolved");
  EXPECT_EQ(ev->Payload["id"], sg->ID);
  EXPECT_EQ(ev->Payload["type"], "skill.learned");
  EXPECT_EQ(ev->Payload["status"], "pending");
  EXPECT_FALSE(events->TryNext());

  // A decided suggestion keeps its type, and nothing is announced.
  ASSERT_TRUE(s.suggestions().Decide(sg->ID, "rejected"));
  Events();
  auto late = s.suggestions().Retype(sg->ID, "create_skill");
  ASSERT_FALSE(late);
  // A decided suggestion is refused with the same error kind as a missing row, so callers cannot
  // tell the two apart by kind.
  EXPECT_TRUE(late.error().Is(ErrorKind::NoRows));
  EXPECT_EQ(store::GetSuggestion(*st, sg->ID)->Type, "skill.learned");
  EXPECT_TRUE(Events().empty());
}

}  // namespace
