/*
 * Checks two features built on skills: usage records with their statistics, and pipelines, which
 * are skills whose metadata lists other skills as steps. A use is opened by RecordSkillUsageStart,
 * then closed with an outcome or abandoned, and the statistics are worked out from those rows. A
 * pipeline goes through step validation, is rendered to Markdown as the skill's content and is
 * stored with its steps as JSON. Each feature has its own fixture, which creates the skills that
 * its rows or steps refer to.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "store/pipelines.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/sessions.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/store_fixture.h"

using namespace kelvra;
using namespace kelvra::store;

TEST(SkillTrend, Rule) {
  using V = std::vector<std::string>;
  // The list is cut at h = size / 2, and the success share of the newest h is compared with that
  // of the rest. In the first case it is 2/2 against 0/2, a clear rise. An abandon counts as a use
  // without success, so the alternating case is 1/2 against 1/2 and stays stable.
  struct Case {
    V outcomes;  // newest first
    const char* want;
  } cases[] = {
      {{"success", "success", "error", "error"}, "improving"},
      {{"error", "error", "success", "success"}, "degrading"},
      {{"success", "error", "success"}, "stable"},  // fewer than 4
      {{}, "stable"},
      {{"success", "abandon", "success", "abandon"}, "stable"},
      // 5 rows: h = 2; recent 1/2 = 0.5, older 1/3: difference above 0.1
      {{"success", "error", "success", "error", "error"}, "improving"},
      // 20 rows: recent 6/10 against older 5/10 is exactly 0.1 apart
      {{"success", "success", "success", "success", "success", "success", "error", "error", "error", "error",
        "success", "success", "success", "success", "success", "error",   "error", "error", "error", "error"},
       "stable"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrendOf(c.outcomes), c.want) << testing::PrintToString(c.outcomes);
}

// Provides one skill and two sessions, so a test can tell closing by session apart from closing
// the latest open row.
class Usage : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto p = CreateProject(*store, "P", "");
    ASSERT_TRUE(p);
    auto k = CreateSkill(*store, p->ID, "S", "c");
    ASSERT_TRUE(k);
    skill = k->ID;
    Session rec;
    rec.Adapter = "codex";
    rec.Mode = "wrapper";
    s1 = CreateSession(*store, rec)->ID;
    s2 = CreateSession(*store, rec)->ID;
  }
  // One resolved use per outcome, given oldest first.
  void Uses(std::initializer_list<const char*> outcomes_oldest_first) {
    for (const char* o : outcomes_oldest_first) {
      // Each use gets a later time than the one before, which gives the newest-first order that
      // trend and failure runs depend on.
      SetNow(Now() + 10);
      ASSERT_TRUE(RecordSkillUsageStart(*store, skill, std::nullopt, 1));
      // With an empty session id the latest open row is closed, which is the one started just
      // above.
      ASSERT_TRUE(CloseSkillUsageBySession(*store, skill, "", o, 0, false, 100));
    }
  }
  std::string skill, s1, s2;
};

TEST_F(Usage, StatsCountsRateAndRuns) {
  // An unknown skill gives zeros and a stable trend, not an error; the rate is 0 although there
  // are no uses to divide by.
  auto none = GetSkillStats(*store, "no-such-skill");
  ASSERT_TRUE(none);
  EXPECT_EQ(EncodeAnswer(ToJson(*none)),
            "{\"total_uses\":0,\"success_count\":0,\"error_count\":0,\"edge_cases\":0,\"avg_duration_ms\":0,"
            "\"success_rate\":0,\"trend\":\"stable\",\"consec_fail\":0}\n");

  // The abandon counts among the 4 uses but not as an error, so the rate is 2/4 = 0.5. Newest
  // first, the halves score 2/2 and 0/2, hence "improving".
  Uses({"abandon", "error", "success", "success"});
  auto st = GetSkillStats(*store, skill);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->TotalUses, 4);
  EXPECT_EQ(st->SuccessCount, 2);
  EXPECT_EQ(st->ErrorCount, 1);
  EXPECT_DOUBLE_EQ(st->SuccessRate, 0.5);
  EXPECT_DOUBLE_EQ(st->AvgDurationMs, 100);
  EXPECT_EQ(st->Trend, "improving");
  EXPECT_EQ(st->ConsecFail, 0);

  // Newest first: error, error, success, error -> 2; an abandon on top ends the run.
  Uses({"error", "success", "error", "error"});
  EXPECT_EQ(*ConsecutiveFailures(*store, skill), 2);
  Uses({"abandon"});
  EXPECT_EQ(*ConsecutiveFailures(*store, skill), 0);
}

TEST_F(Usage, OpenRowsCloseBySessionOrLatestAndAbandon) {
  SetNow(100);
  auto u1 = RecordSkillUsageStart(*store, skill, s1, 1);
  SetNow(200);
  auto u2 = RecordSkillUsageStart(*store, skill, s2, 2);
  SetNow(300);
  ASSERT_TRUE(u1 && u2);
  // u2 is the newer open row, but the session id limits the close to s1, so u1 is the one
  // resolved.
  ASSERT_TRUE(CloseSkillUsageBySession(*store, skill, s1, "success", 0, true, 1500));
  EXPECT_EQ(Scalar("SELECT count(*) FROM skill_usage WHERE id = ? AND outcome = 'success' AND new_edge_case = 1 "
                   "AND duration_ms = 1500 AND resolved_at = 300",
                   *u1),
            1);
  ASSERT_TRUE(CloseSkillUsageBySession(*store, skill, s1, "error", 0, false, 0));  // none open: no error
  EXPECT_EQ(Scalar("SELECT count(*) FROM skill_usage WHERE resolved_at IS NULL"), 1);

  SetNow(400);
  auto u3 = RecordSkillUsageStart(*store, skill, s1, 1);
  // u3, started at 400, is newer than u2 from 200, so u3 is closed and u2 stays open.
  ASSERT_TRUE(CloseSkillUsageBySession(*store, skill, "", "error", 2, false, 10));  // the latest open row
  EXPECT_EQ(Scalar("SELECT count(*) FROM skill_usage WHERE id = ? AND outcome = 'error' AND errors = 2", *u3), 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM skill_usage WHERE id = ? AND resolved_at IS NULL", *u2), 1);

  RecordSkillUsageStart(*store, skill, s1, 1);
  ASSERT_TRUE(AbandonOpenUsages(*store, {s1}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM skill_usage WHERE resolved_at IS NULL"), 1);  // s2's stays open
  // An empty list means every session, not none: it closes the row of s2 that the call for s1 left
  // open. Together the two calls leave two abandoned rows.
  ASSERT_TRUE(AbandonOpenUsages(*store, {}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM skill_usage WHERE resolved_at IS NULL"), 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM skill_usage WHERE outcome = 'abandon'"), 2);
}

// Provides two skills in one project, the least a valid pipeline needs.
class Pipelines : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto p = CreateProject(*store, "P", "");
    ASSERT_TRUE(p);
    project = p->ID;
    build = CreateSkill(*store, project, "Build", "b")->ID;
    test = CreateSkill(*store, project, "Test", "t")->ID;
  }
  std::string project, build, test;
};

TEST_F(Pipelines, RenderedMarkdown) {
  // A step's empty note, inputs and credentials leave no line in the text; only its heading
  // remains.
  std::vector<PipelineStep> steps = {{build, "", "", ""}, {test, "", "", ""}};
  EXPECT_EQ(RenderPipelineMarkdown(store.get(), "Release", steps),
            "# Release\n\nPipeline composta de 2 etapa(s).\n\n## Etapa 1: Build\n\n## Etapa 2: Test\n");
  steps[0] = {build, "compila tudo", "o repositório", "GH_TOKEN"};
  // A step whose skill cannot be found is still rendered, with the raw id as its heading.
  steps[1].SkillID = "gone";
  EXPECT_EQ(RenderPipelineMarkdown(store.get(), "R", steps),
            "# R\n\nPipeline composta de 2 etapa(s).\n\n## Etapa 1: Build\n\ncompila tudo\n\nEntrada: o repositório\n\n"
            "Credenciais: GH_TOKEN\n\n## Etapa 2: gone\n");
  // Without a store no name can be looked up, so the heading shows the id even for an existing
  // skill. A single step is accepted here; the minimum of two belongs to creating and updating.
  EXPECT_EQ(RenderPipelineMarkdown(nullptr, "R", {{build, "", "", ""}}),
            "# R\n\nPipeline composta de 1 etapa(s).\n\n## Etapa 1: " + build + "\n");
}

TEST_F(Pipelines, ValidationWritesNothing) {
  // The number of steps is checked first, then each step in order, and the first problem is
  // reported. In the fourth case that is the unknown skill of step 1, not the missing id of step
  // 2. Quotes inside an id are escaped in the message.
  struct Case {
    std::vector<PipelineStep> steps;
    std::string want;
  } cases[] = {
      {{{build, "", "", ""}}, "pipeline exige pelo menos 2 etapas válidas"},
      {{}, "pipeline exige pelo menos 2 etapas válidas"},
      {{{build, "", "", ""}, {"", "", "", ""}}, "etapa 2 sem skill_id"},
      {{{"nope", "", "", ""}, {"", "", "", ""}}, "etapa 1: skill \"nope\" não encontrada"},
      {{{build, "", "", ""}, {"x\"y", "", "", ""}}, "etapa 2: skill \"x\\\"y\" não encontrada"},
  };
  const int64_t before = Scalar("SELECT count(*) FROM skills");
  for (const auto& c : cases) {
    auto r = CreatePipeline(*store, project, "Pipe", c.steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // Updating applies the same checks with the same messages, and does so before writing: the
    // name of build is still "Build" at the end.
    EXPECT_EQ(UpdatePipeline(*store, build, "Pipe", c.steps).error().Text(), c.want);
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM skills"), before);
  EXPECT_EQ(GetSkill(*store, build)->Name, "Build");
}

TEST_F(Pipelines, CreateUpdateAndList) {
  SetNow(Now() + 1000);
  auto p = CreatePipeline(*store, project, "Release", {{build, "n", "", ""}, {test, "", "", ""}});
  ASSERT_TRUE(p) << p.error().Text();
  // Pins the exact stored JSON, including key order and the empty fields, which are written out
  // rather than left out.
  const std::string meta = "{\"kind\":\"pipeline\",\"steps\":[{\"skill_id\":\"" + build +
                           "\",\"note\":\"n\",\"inputs\":\"\",\"credentials\":\"\"},{\"skill_id\":\"" + test +
                           "\",\"note\":\"\",\"inputs\":\"\",\"credentials\":\"\"}]}";
  EXPECT_EQ(p->Metadata, meta);
  auto stored = GetSkill(*store, p->ID);
  EXPECT_EQ(stored->Metadata, meta);
  EXPECT_EQ(stored->Content,
            RenderPipelineMarkdown(store.get(), "Release", {{build, "n", "", ""}, {test, "", "", ""}}));
  EXPECT_EQ(stored->Slug, "release");

  // Look-alikes that are no pipeline are left out.
  auto fake = CreateSkill(*store, project, "Fake", "f");
  // The pipeline marker sits in a nested object while the top-level kind differs, so searching the
  // text for it would wrongly match.
  ASSERT_TRUE(SetSkillMetadata(*store, fake->ID, R"({"x":{"kind":"pipeline"},"kind":"other"})"));
  auto broken = CreateSkill(*store, project, "Broken", "f");
  // Here the closing brace is missing, and in the next case there is one too many. Metadata must
  // parse as a whole before its kind counts.
  ASSERT_TRUE(SetSkillMetadata(*store, broken->ID, R"({"kind":"pipeline")"));
  auto trailing = CreateSkill(*store, project, "Trailing", "f");
  ASSERT_TRUE(SetSkillMetadata(*store, trailing->ID, R"({"kind":"pipeline","steps":[]}})"));

  SetNow(Now() + 1000);
  // Renames the pipeline and swaps its steps. The slug stays "release", while the content is
  // rendered again with Test as the first step.
  ASSERT_TRUE(UpdatePipeline(*store, p->ID, "Release 2", {{test, "", "", ""}, {build, "", "", ""}}));
  stored = GetSkill(*store, p->ID);
  EXPECT_EQ(stored->Name, "Release 2");
  EXPECT_EQ(stored->Slug, "release");
  EXPECT_NE(stored->Content.find("## Etapa 1: Test"), std::string::npos);

  // An empty project id searches all projects; of the real pipeline and its three look-alikes,
  // only the real one may appear.
  auto list = ListPipelines(*store, "");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, p->ID);
  EXPECT_EQ(ListPipelines(*store, project)->size(), 1u);
  EXPECT_TRUE(ListPipelines(*store, "other")->empty());
}
