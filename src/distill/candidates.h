// The knowledge a model proposes, read from its answer: a JSON array of
// candidates, each checked for the members its type needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::distill {

struct Candidate {
  std::string Type{};  // skill.learned, skill.correction, skill.variant, create_project, add_memory
  std::string Title{};
  std::string Name{};
  std::string Description{};
  std::string Content{};
  std::string SkillID{};
  std::vector<std::string> ParentSkillIDs{};
  std::string Evidence{};
  std::string ProjectID{};
};

// A known type with a title and evidence, and the members that type needs
// (all checked without surrounding white space).
bool IsValid(const Candidate& c);

struct ParsedCandidates {
  std::vector<Candidate> candidates;  // the valid ones, in answer order
  int64_t dropped = 0;                // invalid ones
};

// Reads the array between the first "[" and the last "]" of the answer
// (member names in any letter case, unknown members ignored). An answer that
// is not such an array gives nothing and 0 dropped; each invalid candidate is
// logged and counted.
ParsedCandidates ParseCandidates(std::string_view answer);

// The payload a suggestion stores for a candidate: members in alphabetical
// order, the description as content when there is none, no parents as null.
std::string CandidatePayload(const Candidate& c);

}  // namespace kelvra::distill
