// The knowledge services over a real store and mirror: the mirror follows
// commit order under concurrent saves, and heals after a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bus/bus.h"
#include "knowledge/service.h"
#include "mirror/mirror.h"
#include "store/projects.h"
#include "store/skills.h"
#include "store/store.h"
#include "support/files.h"
#include "support/temp_dir.h"

using namespace kelvra;
namespace sfs = std::filesystem;

namespace {


class Knowledge : public ::testing::Test {
 protected:
  void SetUp() override {
    st = std::move(*store::Store::Open(dir.File("kelvra.db")));
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    project = *store::CreateProject(*st, "Loja", "");
  }
  sfs::path Memory() { return dir.path / "projects" / project.Slug / "memory.md"; }

  TempDir dir;
  std::unique_ptr<store::Store> st;
  mirror::Mirror mirror{dir.path.string()};
  bus::Bus bus;
  std::unique_ptr<bus::Subscription> events;
  store::Project project;
};

TEST_F(Knowledge, ConcurrentSavesLeaveTheMirrorEqualToTheCurrentVersion) {
  knowledge::Service s(st.get(), &mirror, &bus);
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(s.SaveMemory(project.ID, "versão " + std::to_string(t) + "." + std::to_string(i), ""));
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(ReadWholeFile(Memory()), store::GetMemory(*st, project.ID)->Content);
}

TEST_F(Knowledge, EachChangeIsMirroredThenAnnounced) {
  knowledge::Service s(st.get(), &mirror, &bus);
  auto v = s.SaveMemory(project.ID, "# Memória", "nota");
  ASSERT_TRUE(v);
  EXPECT_EQ(ReadWholeFile(Memory()), "# Memória");
  auto ev = events->TryNext();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, "memory.saved");
  EXPECT_EQ(ev->Payload["project_id"], project.ID);
  EXPECT_EQ(ev->Payload["version_id"], v->ID);

  auto k = s.CreateSkill(project.ID, "Deploy", "passo 1");
  ASSERT_TRUE(k);
  auto skill_file = dir.path / "projects" / project.Slug / "skills" / (k->Slug + ".md");
  EXPECT_EQ(ReadWholeFile(skill_file), "passo 1");
  ASSERT_TRUE(s.UpdateSkill(k->ID, "Deploy", "passo 2"));
  EXPECT_EQ(ReadWholeFile(skill_file), "passo 2");
  EXPECT_EQ(events->TryNext()->Type, "skill.saved");

  // Nothing is written or announced for a project that does not exist.
  while (events->TryNext()) {
  }
  auto missing = s.SaveMemory("nope", "x", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));
  EXPECT_FALSE(events->TryNext());
}

TEST_F(Knowledge, MirrorHealsAfterACrash) {
  knowledge::Service s(st.get(), &mirror, &bus);
  ASSERT_TRUE(s.SaveMemory(project.ID, "v1", ""));
  auto k = s.CreateSkill(project.ID, "Deploy", "passo 1");
  ASSERT_TRUE(k);
  // A crash between the commit and the mirror write: the database moved on,
  // the files did not, and a temporary file of the interrupted write is left.
  ASSERT_TRUE(store::SaveMemory(*st, project.ID, "v2", ""));
  ASSERT_TRUE(store::UpdateSkill(*st, k->ID, "Deploy", "passo 2"));
  auto stray = Memory().string() + ".tmp-1a2b3c4d";
  std::ofstream(stray) << "v";
  auto skill_file = dir.path / "projects" / project.Slug / "skills" / (k->Slug + ".md");

  knowledge::Service after_restart(st.get(), &mirror, &bus);
  ASSERT_TRUE(after_restart.HealMirror());
  EXPECT_EQ(ReadWholeFile(Memory()), "v2");
  EXPECT_EQ(ReadWholeFile(skill_file), "passo 2");
  EXPECT_FALSE(sfs::exists(stray));

  // A project whose memory was never saved gets no file.
  auto other = store::CreateProject(*st, "Vazio", "");
  ASSERT_TRUE(after_restart.HealMirror());
  EXPECT_FALSE(sfs::exists(dir.path / "projects" / other->Slug / "memory.md"));
}

}  // namespace
