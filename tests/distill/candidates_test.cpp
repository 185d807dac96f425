// Reading the model's answer: the array between the first "[" and the last
// "]", members in any letter case, a wrongly typed member spoiling the whole
// answer, and every invalid candidate dropped and counted.
#include "distill/candidates.h"

#include <gtest/gtest.h>

using namespace kelvra::distill;

namespace {

// A bare JSON object without brackets, so that each case can build its own array around it, cut
// the array short or add a broken neighbour. It is valid by itself: a title, evidence and content
// are enough for add_memory.
const std::string kMemory =
    R"({"type":"add_memory","title":"Usar pnpm","content":"o projeto usa pnpm","evidence":"repetida em 3 sessões"})";
// Uses the name and content that skill.learned needs on top of a title and evidence.
const std::string kSkill =
    R"({"type":"skill.learned","title":"Deploy","name":"Deploy","content":"1. build","evidence":"e"})";

// Reduces an answer to its titles in order, so that one vector comparison shows which candidates
// survived, how many there are and whether the model's order was kept.
std::vector<std::string> Titles(const ParsedCandidates& p) {
  std::vector<std::string> out;
  for (const auto& c : p.candidates) out.push_back(c.Title);
  return out;
}

}  // namespace

TEST(ParseCandidates, AnswersOfEveryShape) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> titles;
    // Counts elements of a readable array that failed validation. It stays 0 when the answer as a
    // whole cannot be read, so an empty result with dropped 0 means that nothing was parsed or
    // nothing was offered. In the row with five elements one is kept and four are dropped: the
    // unknown type, the missing content, the blank title and the null.
    int64_t dropped;
  } cases[] = {
      {"prose around the array", "Aqui está o resultado:\n[" + kMemory + "]\nEspero ter ajudado!", {"Usar pnpm"}, 0},
      {"two in order", "[" + kSkill + "," + kMemory + "]", {"Deploy", "Usar pnpm"}, 0},
      {"empty array", "  [] ", {}, 0},
      {"null answer", "null", {}, 0},
      {"no JSON at all", "nada relevante nestas sessões", {}, 0},
      {"an object, not an array", R"({"type":"add_memory","title":"t"})", {}, 0},
      {"truncated array", "[" + kMemory, {}, 0},
      {"a wrongly typed member spoils every candidate", "[" + kMemory + R"(,{"type":"add_memory","title":5}])", {}, 0},
      {"parents that are no list", R"([{"type":"skill.variant","parent_skill_ids":"k1"}])", {}, 0},
      {"parents that are no texts", R"([{"type":"skill.variant","parent_skill_ids":[1]}])", {}, 0},
      {"an element that is no object", "[" + kMemory + ",1]", {}, 0},
      {"brackets in the prose before it", "Veja [nota]: [" + kMemory + "]", {}, 0},
      {"invalid candidates are dropped and counted",
       "[" + kMemory + R"(,{"type":"skill.new","title":"x","evidence":"e"},)" +
           R"({"type":"add_memory","title":"sem conteúdo","evidence":"e"},)" +
           R"({"type":"add_memory","title":"   ","content":"c","evidence":"e"}, null])",
       {"Usar pnpm"},
       4},
      {"member names in any case, unknown ones ignored",
       R"([{"TYPE":"add_memory","Title":"Maiúsculas","CONTENT":"c","eViDeNcE":"e","extra":{"a":[1,2]}}])",
       {"Maiúsculas"},
       0},
      {"null members are absent",
       R"([{"type":"add_memory","title":"n","content":"c","evidence":"e","skill_id":null,)"
       R"("parent_skill_ids":null}])",
       {"n"},
       0},
  };
  for (const auto& c : cases) {
    auto got = ParseCandidates(c.answer);
    EXPECT_EQ(Titles(got), c.titles) << c.name;
    EXPECT_EQ(got.dropped, c.dropped) << c.name;
  }
}

// Gives every member its own value, so that a member stored in the wrong field shows up as a
// mismatch.
TEST(ParseCandidates, EveryMemberIsRead) {
  auto got = ParseCandidates(
      R"([{"type":" skill.variant ","title":"T","name":"N","description":"D","content":"C","skill_id":"S",)"
      R"("parent_skill_ids":["p1","p2"],"evidence":"E","project_id":"P"}])");
  // Stops the test here if nothing was parsed, since the next line would otherwise index an empty
  // vector.
  ASSERT_EQ(got.candidates.size(), 1u);
  const Candidate& c = got.candidates[0];
  EXPECT_EQ(c.Type, "skill.variant");  // trimmed, so later steps match it exactly
  EXPECT_EQ(c.Title, "T");
  EXPECT_EQ(c.Name, "N");
  EXPECT_EQ(c.Description, "D");
  EXPECT_EQ(c.Content, "C");
  EXPECT_EQ(c.SkillID, "S");
  EXPECT_EQ(c.ParentSkillIDs, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(c.Evidence, "E");
  EXPECT_EQ(c.ProjectID, "P");
}

TEST(ParseCandidates, DeepNestingIsRefusedWithoutCrashing) {
  // A parser that recurses once per bracket could run out of stack on 100,000 open arrays. The
  // answer must instead count as unreadable, which gives the same result as prose: no candidates
  // and none dropped.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto got = ParseCandidates(deep);
  EXPECT_TRUE(got.candidates.empty());
  EXPECT_EQ(got.dropped, 0);
}

// Every row marked false breaks a single rule of its type and satisfies the others, so a failure
// points at that rule. For instance, the correction without a skill still has its title, content
// and evidence.
TEST(Candidate, ValidityByType) {
  struct Case {
    const char* name;
    // The rows use designated initializers, which must follow the order in which Candidate
    // declares its members. A member left out stays an empty string, and that is how a row
    // expresses absence.
    Candidate c;
    bool valid;
  } cases[] = {
      {"memory with content", {.Type = "add_memory", .Title = "t", .Content = "c", .Evidence = "e"}, true},
      {"memory with description", {.Type = "add_memory", .Title = "t", .Description = "d", .Evidence = "e"}, true},
      {"memory with neither", {.Type = "add_memory", .Title = "t", .Name = "n", .Evidence = "e"}, false},
      {"memory with blank content", {.Type = "add_memory", .Title = "t", .Content = " \n\t", .Evidence = "e"}, false},
      {"learned skill", {.Type = "skill.learned", .Title = "t", .Name = "n", .Content = "c", .Evidence = "e"}, true},
      {"learned skill without name", {.Type = "skill.learned", .Title = "t", .Content = "c", .Evidence = "e"}, false},
      {"learned skill without content", {.Type = "skill.learned", .Title = "t", .Name = "n", .Evidence = "e"}, false},
      {"variant", {.Type = "skill.variant", .Title = "t", .Name = "n", .Content = "c", .Evidence = "e"}, true},
      {"variant without name", {.Type = "skill.variant", .Title = "t", .Content = "c", .Evidence = "e"}, false},
      {"project", {.Type = "create_project", .Title = "t", .Description = "d", .Evidence = "e"}, true},
      {"project with content only", {.Type = "create_project", .Title = "t", .Content = "c", .Evidence = "e"}, false},
      {"correction", {.Type = "skill.correction", .Title = "t", .Content = "c", .SkillID = "k", .Evidence = "e"}, true},
      {"correction without skill", {.Type = "skill.correction", .Title = "t", .Content = "c", .Evidence = "e"}, false},
      {"correction without content",
       {.Type = "skill.correction", .Title = "t", .SkillID = "k", .Evidence = "e"},
       false},
      {"unknown type", {.Type = "skill.new", .Title = "t", .Name = "n", .Content = "c", .Evidence = "e"}, false},
      {"blank title", {.Type = "add_memory", .Title = "  ", .Content = "c", .Evidence = "e"}, false},
      {"no evidence", {.Type = "add_memory", .Title = "t", .Content = "c"}, false},
  };
  // IsValid is called directly here, without the parser, so the rows test the rules on values that
  // were never trimmed or read from JSON.
  for (const auto& c : cases) EXPECT_EQ(IsValid(c.c), c.valid) << c.name;
}
