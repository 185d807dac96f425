/*
 * Checks skills and the numbered generations that record their content. Creating a skill writes
 * the skill row and generation 1 together; AddGeneration and ActivateGeneration then move both the
 * active number and the current content, while UpdateSkill changes the content alone. The tests
 * therefore often read both sides, GetSkill for the current state and ListGenerations for the
 * history. Most run on a fixture with a hand-moved clock, since ordering and time windows depend
 * on the stored times. The last test opens the same database file several times to check the
 * seeding done at open.
 */
#include "store/skills.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/json.h"
#include "store/pipelines.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/skill_generations.h"
#include "store/store_fixture.h"

using namespace kelvra;
using namespace kelvra::store;

// Adds two projects to the base fixture, so a test can show which effects stop at a project's
// border.
class Skills : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto a = CreateProject(*store, "A", "");
    auto b = CreateProject(*store, "B", "");
    ASSERT_TRUE(a && b);
    pa = *a;
    pb = *b;
  }
  Project pa, pb;
};

// The cases run in order and each depends on the slugs already taken. "deploy 2" becomes deploy-2,
// which the second case holds, so it gets a further suffix and ends as deploy-2-2. A name with no
// usable character falls back to "skill", and the next such name to skill-2. Project B counts for
// itself, so its first "Deploy" gets no suffix.
TEST_F(Skills, SlugsPerProject) {
  struct Case {
    const Project* project;
    const char* name;
    const char* slug;
  } cases[] = {
      {&pa, "Deploy", "deploy"}, {&pa, "Deploy", "deploy-2"}, {&pb, "Deploy", "deploy"},
      {&pa, "", "skill"},        {&pa, "¿?", "skill-2"},      {&pa, "deploy 2", "deploy-2-2"},
  };
  for (const auto& c : cases) {
    auto k = CreateSkill(*store, c.project->ID, c.name, "body");
    ASSERT_TRUE(k) << k.error().Text();
    EXPECT_EQ(k->Slug, c.slug) << c.name;
  }
}

TEST_F(Skills, CreatedWithSeedGenerationAndDefaults) {
  SetNow(500);
  auto k = CreateSkill(*store, pa.ID, "Build", "# Build\n");
  ASSERT_TRUE(k);
  auto got = GetSkill(*store, k->ID);
  ASSERT_TRUE(got);
  // Comparing the encoded text pins the field names, their order, the defaults and the closing
  // newline all at once.
  EXPECT_EQ(EncodeAnswer(ToJson(*got)),
            "{\"id\":\"" + k->ID + "\",\"project_id\":\"" + pa.ID +
                "\",\"slug\":\"build\",\"name\":\"Build\",\"content\":\"# Build\\n\",\"created_at\":500,"
                "\"updated_at\":500,\"active_generation\":1,\"evolution_policy\":\"manual\",\"origin\":\"learned\","
                "\"metadata\":\"{}\"}\n");
  EXPECT_EQ(EncodeAnswer(ToJson(*k)), EncodeAnswer(ToJson(*got)));  // what create returns is what is stored

  auto gens = ListGenerations(*store, k->ID);
  ASSERT_TRUE(gens);
  ASSERT_EQ(gens->size(), 1u);
  const SkillGeneration& g = (*gens)[0];
  EXPECT_EQ(g.Generation, 1);
  EXPECT_EQ(g.EvolutionType, "learned");
  EXPECT_EQ(g.Authorship, "human");
  EXPECT_EQ(g.Snapshot, "# Build\n");
  EXPECT_TRUE(g.ParentSkillIDs.empty());
  // A generation without parents must encode an empty array, not null or a missing field.
  EXPECT_NE(EncodeAnswer(ToJson(g)).find("\"parent_skill_ids\":[]"), std::string::npos);

  auto o = CreateSkillWithOrigin(*store, pa.ID, "Imported", "x", "package", "auto_total");
  ASSERT_TRUE(o);
  EXPECT_EQ(GetSkill(*store, o->ID)->Origin, "package");
  EXPECT_EQ(GetSkill(*store, o->ID)->EvolutionPolicy, "auto_total");
  // An empty origin is replaced by the default instead of being stored as an empty string.
  auto plain = CreateSkillWithOrigin(*store, pa.ID, "Plain", "x", "", "");
  EXPECT_EQ(GetSkill(*store, plain->ID)->Origin, "learned");

  EXPECT_FALSE(CreateSkill(*store, "no-such-project", "X", ""));  // foreign key
  EXPECT_TRUE(GetSkill(*store, "nope").error().Is(ErrorKind::NoRows));
}

// Eight creations compete for one slug. Each must succeed with its own slug and its seed
// generation, so a collision may surface neither as an error nor as a skill without history.
TEST_F(Skills, ConcurrentCreationsWithOneNameNeverHalfWrite) {
  constexpr int kThreads = 8;
  std::vector<std::string> ids(kThreads);
  {
    // jthread joins when the vector is destroyed, so the inner scope guarantees that every id is
    // written before the loop below reads them. Each thread fills only its own slot, which is why
    // ids needs no lock.
    std::vector<std::jthread> ts;
    for (int i = 0; i < kThreads; ++i)
      ts.emplace_back([&, i] {
        auto k = CreateSkill(*store, pa.ID, "Deploy", "c");
        ASSERT_TRUE(k) << k.error().Text();
        ids[i] = k->ID;
      });
  }
  std::set<std::string> slugs;
  for (const auto& id : ids) {
    auto k = GetSkill(*store, id);
    ASSERT_TRUE(k);
    slugs.insert(k->Slug);
    EXPECT_EQ(ListGenerations(*store, id)->size(), 1u) << k->Slug;
  }
  // Eight distinct slugs that include both "deploy" and "deploy-8" show that the suffixes went up
  // to the number of skills and no name was shared.
  EXPECT_EQ(slugs.size(), size_t(kThreads));
  EXPECT_TRUE(slugs.count("deploy") && slugs.count("deploy-8"));
}

TEST_F(Skills, UpdatePolicyMetadataListAndRecent) {
  SetNow(1000);
  auto a = CreateSkill(*store, pa.ID, "One", "v1");
  SetNow(2000);
  auto b = CreateSkill(*store, pb.ID, "Two", "x");
  ASSERT_TRUE(a && b);

  SetNow(3000);
  ASSERT_TRUE(UpdateSkill(*store, a->ID, "", "v2"));  // an empty name is accepted
  auto got = GetSkill(*store, a->ID);
  EXPECT_EQ(got->Name, "");
  EXPECT_EQ(got->Content, "v2");
  // The slug is set at creation and does not follow a rename, not even one to an empty name.
  EXPECT_EQ(got->Slug, "one");
  EXPECT_EQ(got->ActiveGeneration, 1);
  EXPECT_EQ(ListGenerations(*store, a->ID)->size(), 1u);           // no generation added
  EXPECT_EQ((*ListGenerations(*store, a->ID))[0].Snapshot, "v1");  // snapshots untouched
  EXPECT_TRUE(UpdateSkill(*store, "nope", "n", "c").error().Is(ErrorKind::NoRows));

  ASSERT_TRUE(SetSkillPolicy(*store, a->ID, "auto_correction"));
  // Setting the policy of an unknown id succeeds without effect, whereas UpdateSkill and
  // SetSkillMetadata answer NoRows for it.
  ASSERT_TRUE(SetSkillPolicy(*store, "nope", "x"));
  EXPECT_EQ(GetSkill(*store, a->ID)->EvolutionPolicy, "auto_correction");
  // The project-wide call reaches only the skills of project B; the next two checks show a's own
  // policy untouched.
  ASSERT_TRUE(SetProjectSkillsPolicy(*store, pb.ID, "auto_total"));
  EXPECT_EQ(GetSkill(*store, b->ID)->EvolutionPolicy, "auto_total");
  EXPECT_EQ(GetSkill(*store, a->ID)->EvolutionPolicy, "auto_correction");

  SetNow(3500);
  // Empty metadata is stored as an empty object, so readers still find JSON there.
  ASSERT_TRUE(SetSkillMetadata(*store, b->ID, ""));
  EXPECT_EQ(GetSkill(*store, b->ID)->Metadata, "{}");
  EXPECT_TRUE(SetSkillMetadata(*store, "nope", "{}").error().Is(ErrorKind::NoRows));

  // An empty project id lists the skills of all projects, most recently updated first. b was
  // written at 3500 and a at 3000.
  auto all = ListSkills(*store, "");
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].ID, b->ID);  // the metadata write bumped b last
  EXPECT_EQ(ListSkills(*store, pa.ID)->size(), 1u);
  EXPECT_TRUE(ListSkills(*store, "none")->empty());

  SetNow(3000 + 2 * 3600000);
  ASSERT_TRUE(UpdateSkill(*store, a->ID, "One", "v3"));
  // The window is given in hours. Now is 3 hours past 3000, so a 2-hour window starts at 3603000
  // ms: a, updated at 7203000, is inside, and b, last written at 3500, is outside.
  SetNow(3000 + 3 * 3600000);
  auto recent = RecentlyUpdatedSkills(*store, 2);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ((*recent)[0].ID, a->ID);
  EXPECT_EQ((*recent)[0].Content, "v3");
}

using Lineage = Skills;

TEST_F(Lineage, AddActivateAndKeepNumbering) {
  auto k = CreateSkill(*store, pa.ID, "S", "g1");
  ASSERT_TRUE(k);
  SetNow(4000);
  // Authorship is left out here and must be filled in as "human".
  auto g2 = AddGeneration(*store, k->ID, GenerationInput{.EvolutionType = "correction", .Snapshot = "g2"});
  ASSERT_TRUE(g2);
  EXPECT_EQ(g2->Generation, 2);
  EXPECT_EQ(g2->Authorship, "human");
  auto g3 = AddGeneration(*store, k->ID,
                          GenerationInput{.EvolutionType = "learned",
                                          .ParentSkillIDs = {"p1"},
                                          .Diff = "-a\n+b",
                                          .Snapshot = "g3",
                                          .ChangeSummary = "sum",
                                          .Evidence = "ev",
                                          .Authorship = "engine_auto"});
  ASSERT_TRUE(g3);
  EXPECT_EQ(g3->Generation, 3);
  auto s = GetSkill(*store, k->ID);
  EXPECT_EQ(s->ActiveGeneration, 3);
  EXPECT_EQ(s->Content, "g3");

  // Going back moves the active number and the content but deletes nothing; generations 2 and 3
  // stay in the list.
  ASSERT_TRUE(ActivateGeneration(*store, k->ID, 1));
  s = GetSkill(*store, k->ID);
  EXPECT_EQ(s->ActiveGeneration, 1);
  EXPECT_EQ(s->Content, "g1");
  EXPECT_TRUE(ActivateGeneration(*store, k->ID, 9).error().Is(ErrorKind::NoRows));
  // Numbering goes on from the highest generation, not from the active one: 1 is active and 3 is
  // the last, so the next is 4.
  auto g4 = AddGeneration(*store, k->ID, GenerationInput{.EvolutionType = "correction", .Snapshot = "g4"});
  EXPECT_EQ(g4->Generation, 4);

  auto list = ListGenerations(*store, k->ID);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[2].Diff, "-a\n+b");
  EXPECT_EQ((*list)[2].ParentSkillIDs, (std::vector<std::string>{"p1"}));
  // Generations 2, 3 and 4 were all made at 4000, but only 3 is authored by engine_auto. The last
  // argument is an inclusive start time, so 4000 counts it and 4001 does not.
  EXPECT_EQ(*CountAutoAppliedToday(*store, k->ID, 4000), 1);
  EXPECT_EQ(*CountAutoAppliedToday(*store, k->ID, 4001), 0);
  EXPECT_TRUE(ListGenerations(*store, "nope")->empty());
  ASSERT_TRUE(SeedGeneration(*store, k->ID, "ignored"));  // generation 1 exists: nothing
  EXPECT_EQ((*ListGenerations(*store, k->ID))[0].Snapshot, "g1");
}

// Content changed in place (a direct edit, an accepted update) is kept as a
// generation before a revert or a new generation moves the lineage.
TEST_F(Lineage, EditsInPlaceSurviveRevertsAndNewGenerations) {
  auto k = CreateSkill(*store, pa.ID, "S", "g1");
  ASSERT_TRUE(k);
  ASSERT_TRUE(AddGeneration(*store, k->ID, GenerationInput{.EvolutionType = "correction", .Snapshot = "g2"}));
  ASSERT_TRUE(UpdateSkill(*store, k->ID, "S", "editado à mão"));
  // The content no longer matches generation 2, so activation first saves it as generation 3 of
  // type "edit", linked to 2, and only then switches to 1. Without that step the hand-written text
  // would be lost.
  ASSERT_TRUE(ActivateGeneration(*store, k->ID, 1));
  auto list = *ListGenerations(*store, k->ID);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].EvolutionType, "edit");
  EXPECT_EQ(list[2].Snapshot, "editado à mão");
  EXPECT_EQ(list[2].PreviousGeneration, 2);
  EXPECT_EQ(GetSkill(*store, k->ID)->Content, "g1");
  ASSERT_TRUE(ActivateGeneration(*store, k->ID, 3));
  EXPECT_EQ(GetSkill(*store, k->ID)->Content, "editado à mão");

  // Unchanged content adds nothing; a new generation records what it follows.
  ASSERT_TRUE(UpdateSkill(*store, k->ID, "S", "de novo"));
  // Generation 3 is active, but its content was changed to "de novo". That text is saved as 4
  // first, so the new generation becomes 5 and names 4 as its predecessor.
  auto g = AddGeneration(*store, k->ID, GenerationInput{.EvolutionType = "correction", .Snapshot = "g5"});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Generation, 5);
  EXPECT_EQ(g->PreviousGeneration, 4);
  list = *ListGenerations(*store, k->ID);
  EXPECT_EQ(list[3].Snapshot, "de novo");
  ASSERT_TRUE(ActivateGeneration(*store, k->ID, 5));
  EXPECT_EQ(ListGenerations(*store, k->ID)->size(), 5u);
}

TEST_F(Lineage, ConcurrentAddsTakeDistinctNumbers) {
  auto k = CreateSkill(*store, pa.ID, "S", "g1");
  ASSERT_TRUE(k);
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < 10; ++i)
          ASSERT_TRUE(AddGeneration(*store, k->ID, GenerationInput{.EvolutionType = "learned", .Snapshot = "x"}));
      });
  }
  auto list = ListGenerations(*store, k->ID);
  // One seed plus 4 threads of 10 additions makes 41. The loop then rules out gaps and duplicates,
  // as index i must hold generation i + 1.
  ASSERT_EQ(list->size(), 41u);
  for (size_t i = 0; i < list->size(); ++i) EXPECT_EQ((*list)[i].Generation, int64_t(i + 1));
  EXPECT_EQ(GetSkill(*store, k->ID)->ActiveGeneration, 41);
}

TEST_F(Lineage, VariantsAndParents) {
  auto parent = CreateSkill(*store, pa.ID, "Parent", "p");
  auto variant = CreateSkill(*store, pa.ID, "Variant", "v");
  ASSERT_TRUE(parent && variant);
  // Generation 1 itself is rewritten, which is why the result is read at index 0. The parent
  // "other" names no skill here, so parent ids are not required to exist.
  ASSERT_TRUE(RewriteSeedAsVariant(*store, variant->ID, {parent->ID, "other"}, "ev", "why"));
  auto g = (*ListGenerations(*store, variant->ID))[0];
  EXPECT_EQ(g.EvolutionType, "variant");
  EXPECT_EQ(g.ParentSkillIDs, (std::vector<std::string>{parent->ID, "other"}));
  EXPECT_EQ(g.Evidence, "ev");
  EXPECT_EQ(g.ChangeSummary, "why");

  // The reverse lookup returns generations, not skills; SkillID leads back to the variant.
  auto children = GenerationsWithParent(*store, parent->ID);
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0].SkillID, variant->ID);
  EXPECT_TRUE(GenerationsWithParent(*store, "unrelated")->empty());
}

TEST(ParentIDs, EncodeAndTolerantDecode) {
  EXPECT_EQ(EncodeParentIDs({}), "[]");
  EXPECT_EQ(EncodeParentIDs({"a", "b\"c", "d\\e"}), R"(["a","b\"c","d\\e"])");
  // Decoding reports no error: empty text, null and an unterminated string all give an empty list,
  // and spaces between items are skipped.
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"[]", {}},
      {"null", {}},
      {R"(["a","b"])", {"a", "b"}},
      {R"(["b\"c"])", {R"(b\"c)"}},  // escapes are kept verbatim
      {R"(["open)", {}},
      {R"(["a", "b"])", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeParentIDs(c.text), c.want) << c.text;
}

TEST(LineageMigration, SeedsSkillsWithoutGenerationAtOpen) {
  TempDir dir;
  {
    auto s = Store::Open(dir.File("kelvra.db"));
    ASSERT_TRUE(s);
    auto c = (*s)->Acquire();
    // Raw SQL goes around CreateSkill, which would have written generation 1, and so leaves a
    // skill without any history.
    ASSERT_TRUE(Exec(c.db(),
                     "INSERT INTO projects (id, slug, name, created_at, updated_at) VALUES ('p', 'p', 'P', 1, 1);"
                     "INSERT INTO skills (id, project_id, slug, name, content, created_at, updated_at) "
                     "VALUES ('old', 'p', 'old', 'Old', 'legacy body', 1, 1);"));
  }
  // The first store was closed at the end of the scope above. This second open finds the skill
  // without generations and seeds one from its current content.
  auto s = Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(s) << s.error().Text();
  auto gens = ListGenerations(**s, "old");
  ASSERT_TRUE(gens);
  ASSERT_EQ(gens->size(), 1u);
  EXPECT_EQ((*gens)[0].Snapshot, "legacy body");
  EXPECT_EQ((*gens)[0].EvolutionType, "learned");
  // The store is closed before the file is opened again, so the seeding step runs a second time on
  // a skill that already has its generation.
  s->reset();
  auto again = Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(again);
  EXPECT_EQ(ListGenerations(**again, "old")->size(), 1u);  // idempotent
}
