// Suggestion records: defaults, status moves, retyping, and the connection's
// nested transactions that let a service compose record operations.
#include "store/suggestions.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "store/projects.h"
#include "store/skills.h"
#include "store/store_fixture.h"

using namespace kelvra;
using namespace kelvra::store;

using Suggestions = StoreTest;

namespace {
// Sets only type and title, so that whatever else a test reads back was filled in by
// CreateSuggestion.
Suggestion Rec(std::string type = "add_memory") {
  Suggestion s;
  s.Type = std::move(type);
  s.Title = "t";
  return s;
}
}  // namespace

TEST_F(Suggestions, CreateFillsDefaults) {
  auto s = CreateSuggestion(*store, Rec());
  ASSERT_TRUE(s) << s.error().Text();
  auto got = GetSuggestion(*store, s->ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status, "pending");
  EXPECT_EQ(got->Payload, "{}");
  EXPECT_EQ(got->Origin, "incremental");
  EXPECT_EQ(got->ProjectID, "");
  EXPECT_FALSE(got->SessionID);
  EXPECT_FALSE(got->ResolvedAt);
  // The missing project is NULL in the table, though the record read back shows it as an empty
  // string.
  EXPECT_EQ(Scalar("SELECT count(*) FROM suggestions WHERE project_id IS NULL"), 1);
}

TEST_F(Suggestions, StatusMoves) {
  // Only pending and deferred suggestions can still be decided, and a deferred one cannot be
  // deferred again. Accepted, rejected and auto_applied are final.
  struct Case {
    const char* from;  // reached first with ResolveSuggestion ("" = stays pending)
    const char* target;
    bool allowed;
  } cases[] = {
      {"", "deferred", true},          {"", "rejected", true},
      {"deferred", "rejected", true},  {"deferred", "deferred", false},
      {"accepted", "deferred", false}, {"accepted", "rejected", false},
      {"rejected", "deferred", false}, {"auto_applied", "rejected", false},
  };
  for (const auto& c : cases) {
    auto s = CreateSuggestion(*store, Rec());
    if (*c.from) ASSERT_TRUE(ResolveSuggestion(*store, s->ID, c.from));
    auto st = DecideSuggestion(*store, s->ID, c.target);
    std::string label = std::string(c.from) + " -> " + c.target;
    EXPECT_EQ(bool(st), c.allowed) << label;
    auto got = GetSuggestion(*store, s->ID);
    if (c.allowed) {
      EXPECT_EQ(got->Status, c.target) << label;
      EXPECT_TRUE(got->ResolvedAt) << label;
    } else {
      EXPECT_TRUE(st.error().Is(ErrorKind::AlreadyResolved)) << label;
      // The error names the status the record already has, not the one asked for, and the record
      // keeps that status.
      EXPECT_EQ(st.error().Text(), "sugestão já resolvida: " + s->ID + " (" + c.from + ")") << label;
      EXPECT_EQ(got->Status, c.from) << label;
    }
  }
  EXPECT_TRUE(DecideSuggestion(*store, "nope", "rejected").error().Is(ErrorKind::NoRows));
  // The status is checked before the id is looked up: an unknown id with a bad status reports the
  // status, not NoRows.
  auto bad = ResolveSuggestion(*store, "nope", "pending");
  EXPECT_EQ(bad.error().Text(), "status inválido: pending");
}

TEST_F(Suggestions, ClaimIsOnceOnly) {
  auto s = CreateSuggestion(*store, Rec());
  {
    auto c = store->Acquire();
    ASSERT_TRUE(ClaimSuggestion(c, s->ID, "accepted"));
    // Repeating the same target status is refused as well, so of two callers accepting one
    // suggestion only the first may act on it. An unknown id stays distinguishable, with NoRows.
    auto again = ClaimSuggestion(c, s->ID, "accepted");
    EXPECT_TRUE(again.error().Is(ErrorKind::AlreadyResolved));
    EXPECT_TRUE(ClaimSuggestion(c, "nope", "accepted").error().Is(ErrorKind::NoRows));
  }
}

TEST_F(Suggestions, RetypingToLearnedDropsTheSkillItWasAbout) {
  auto p = CreateProject(*store, "P", "");
  auto k = CreateSkill(*store, p->ID, "Base", "b");
  Suggestion v = Rec("skill.variant");
  v.ProjectID = p->ID;
  v.SkillID = k->ID;
  v.Payload = R"({"name":"n","parent_skill_ids":["x"]})";
  auto s = CreateSuggestion(*store, v);
  ASSERT_TRUE(ReclassifySuggestion(*store, s->ID, "skill.correction"));
  EXPECT_EQ(GetSuggestion(*store, s->ID)->SkillID, k->ID);
  // A correction still concerns an existing skill and keeps SkillID. A learned skill has none, so
  // SkillID is cleared and parent_skill_ids is removed from the payload, while the other keys
  // stay.
  ASSERT_TRUE(ReclassifySuggestion(*store, s->ID, "skill.learned"));
  auto got = GetSuggestion(*store, s->ID);
  EXPECT_FALSE(got->SkillID);
  EXPECT_EQ(got->Payload, R"({"name":"n"})");
  ASSERT_TRUE(ResolveSuggestion(*store, s->ID, "rejected"));
  // Once resolved, a suggestion can no longer be retyped, and the call answers NoRows although the
  // record exists.
  EXPECT_TRUE(ReclassifySuggestion(*store, s->ID, "skill.variant").error().Is(ErrorKind::NoRows));
}

TEST_F(Suggestions, ListFiltersAndPages) {
  auto p = CreateProject(*store, "P", "");
  // Titles 0 to 4 get times 1000 to 1004. Odd ones are create_skill and the first three belong to
  // the project, so each filter below has a known answer.
  for (int i = 0; i < 5; ++i) {
    SetNow(1000 + i);
    Suggestion s = Rec(i % 2 ? "create_skill" : "add_memory");
    s.ProjectID = i < 3 ? p->ID : "";
    s.Title = std::to_string(i);
    ASSERT_TRUE(CreateSuggestion(*store, s));
  }
  // Joins the titles in list order, so one string checks both which records came back and that the
  // newest comes first.
  auto titles = [&](SuggestionFilter f) {
    std::string out;
    auto list = ListSuggestions(*store, f);
    EXPECT_TRUE(list);
    for (const auto& s : *list) out += s.Title;
    return out;
  };
  EXPECT_EQ(titles({}), "43210");
  EXPECT_EQ(titles({.project_id = p->ID}), "210");
  EXPECT_EQ(titles({.type = "create_skill"}), "31");
  EXPECT_EQ(titles({.limit = 2}), "43");
  // The time bound is exclusive: before 1003 leaves titles 2, 1 and 0, and the limit keeps the
  // first two.
  EXPECT_EQ(titles({.limit = 2, .before = 1003}), "21");
  // Three made in one millisecond: paging by (time, id) skips none of them.
  SetNow(2000);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(CreateSuggestion(*store, Rec()));
  auto first = ListSuggestions(*store, {.limit = 1});
  // before_id breaks the tie at 2000. Of 8 records the first page took one, so 7 must follow: two
  // from the same millisecond and the five older ones. A bound on time alone would drop those two.
  auto rest = ListSuggestions(*store, {.limit = 10, .before = 2000, .before_id = (*first)[0].ID});
  EXPECT_EQ(rest->size(), 7u);
  EXPECT_EQ(*CountSuggestions(*store, "pending"), 8);
}

TEST_F(Suggestions, AppendMemoryAndNestedTransactionsCommitOrRollBackAsOne) {
  auto p = CreateProject(*store, "P", "");
  ASSERT_TRUE(AppendMemory(*store, p->ID, "A", ""));
  ASSERT_TRUE(AppendMemory(*store, p->ID, "B", "n"));
  // Entries are separated by a blank line, with none before the first.
  EXPECT_EQ(GetMemory(*store, p->ID)->Content, "A\n\nB");

  // An inner failure inside an outer transaction: the outer one decides.
  auto c = store->Acquire();
  auto st = c.Transaction([&]() -> Status {
    if (auto v = AppendMemory(*store, p->ID, "C", ""); !v) return Fail(v.error());
    // The inner failure undoes only D. C is still visible to GetMemory inside the outer
    // transaction, before any commit, and disappears when the outer one fails too.
    auto inner = c.Transaction([&]() -> Status {
      if (auto v = AppendMemory(*store, p->ID, "D", ""); !v) return Fail(v.error());
      return Fail("falhou por dentro");
    });
    EXPECT_FALSE(inner);
    EXPECT_EQ(GetMemory(*store, p->ID)->Content, "A\n\nB\n\nC");
    return Fail("falhou por fora");
  });
  EXPECT_FALSE(st);
  EXPECT_EQ(GetMemory(*store, p->ID)->Content, "A\n\nB");
}
