// What the model proposes for the run's folders: reading its answer and
// joining the proposals of several prompts into one list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::retro {

// One project the model proposes (initialised members, so that a caller
// names only what it sets).
struct ProposedCluster {
  std::string name{};
  std::string description{};
  std::vector<std::string> dirs{};
  std::vector<std::string> session_ids{};
  std::string existing_project_id{};  // "" = a new project
};

// The JSON array of the answer (the span from its first "[" to its last "]",
// so that text around it is ignored). Members that are missing or null stay
// empty. An answer without such an array, or whose array is not a list of
// proposals, is an error: the caller must not take it for "no projects".
Result<std::vector<ProposedCluster>> ParseClusters(std::string_view answer);

// The proposals joined: two proposals recognising the same existing project,
// or with the same name ignoring case, accents and punctuation while they
// do not recognise two different projects, become one (the first one's name
// and description; the existing project of whichever names one), their
// folders and session ids appended without repeats. Proposals with a blank
// name are dropped. The order is that of each joined proposal's first
// appearance.
std::vector<ProposedCluster> MergeProposals(const std::vector<ProposedCluster>& proposals);

}  // namespace kelvra::retro
