// The synthesis prompt: the distilled skills and memories of one project, for
// a model to find a recurring multi-step workflow among them. Its items are
// capped in number and in bytes, so the prompt never outgrows the budget.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/suggestions.h"

namespace kelvra::retro {

// At most this many items are listed.
inline constexpr size_t kSynthMaxItems = 40;
// A listed summary keeps this many bytes (then "…").
inline constexpr size_t kSynthBodyBytes = 200;
// A listed title keeps this many characters.
inline constexpr size_t kSynthTitleRunes = 160;

// The summary of a suggestion's payload: its content, or its description when
// the content is empty, on one line and cut to kSynthBodyBytes.
std::string SynthBody(std::string_view payload);
// "- <type> | <title> | <summary>\n"
std::string SynthItemLine(const store::Suggestion& item);

// Bytes of everything in the project's prompt but the item lines.
size_t FixedSynthPromptBytes(std::string_view project_id);
// The prompt with the given item lines (whole lines, already joined).
std::string BuildSynthPrompt(std::string_view project_id, std::string_view item_lines);

// The prompt of a project: `skills` first, then `memories`, each list in the
// order given (newest first), at most kSynthMaxItems lines and at most
// `budget` bytes in all; a line that does not fit is left out and counted.
struct SynthPrompt {
  std::string text;
  size_t skills = 0;    // skill lines listed
  size_t memories = 0;  // memory lines listed
  size_t left_out = 0;  // items not listed (cap or budget)
};
SynthPrompt PlanSynthPrompt(std::string_view project_id, const std::vector<store::Suggestion>& skills,
                            const std::vector<store::Suggestion>& memories, size_t budget);

}  // namespace kelvra::retro
