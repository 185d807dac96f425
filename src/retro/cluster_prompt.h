// The clustering prompt: fixed instructions, the existing projects and one
// line per session folder, cut into chunks that each fit the prompt budget.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/projects.h"

namespace kelvra::retro {

// One folder of the run's sessions as the prompt shows it.
struct FolderEntry {
  std::string dir;
  size_t sessions = 0;
  std::vector<std::string> titles;  // sample titles, already cut to kTitleRunes
};

// A sample title longer than this many characters is cut.
inline constexpr size_t kTitleRunes = 160;
// Sample titles shown per folder at most.
inline constexpr size_t kTitlesPerFolder = 3;

// "- id=... nome=\"...\" dirs=[a b]\n"
std::string ProjectLine(const store::Project& p);
// "- \"dir\" | N sessões | \"t1\"; \"t2\"\n" with the first `titles` sample titles.
std::string FolderLine(const FolderEntry& f, size_t titles);

// Bytes of everything in a prompt but the project lines and the folder lines.
size_t FixedClusterPromptBytes();
// The prompt of one chunk: `projects` and `folders` are whole lines.
std::string BuildClusterPrompt(std::string_view projects, std::string_view folders);

// The prompts that together show every folder (sorted by the caller), each at
// most `budget` bytes. The project listing, the same in every prompt, takes at
// most a quarter of the budget (whole lines, in the given order; lines that do
// not fit are left out). A folder whose line does not fit even without sample
// titles is left out and counted in `left_out`. No folders, no prompts.
struct ClusterPrompts {
  std::vector<std::string> prompts;
  size_t left_out = 0;
};
ClusterPrompts PlanClusterPrompts(const std::vector<store::Project>& projects, const std::vector<FolderEntry>& folders,
                                  size_t budget);

}  // namespace kelvra::retro
