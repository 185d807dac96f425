// How alike two short texts are (titles, skill names): the share of the words
// they have in common once accents, case, punctuation and stop words are gone.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kelvra::distill {

// Two texts count as the same idea from this similarity on (inclusive).
inline constexpr double kDuplicateThreshold = 0.6;

// The text without accents (canonical decomposition, non-spacing marks
// removed, recomposition), in lower case, with every run of characters that
// are neither letters nor decimal digits turned into one space, trimmed.
std::string NormalizeForSimilarity(std::string_view text);
// The distinct words of the normalised text that are not stop words.
std::set<std::string> SimilarityWords(std::string_view text);
// Jaccard index of the two word sets, from 0 to 1; 0 when either is empty.
double Similarity(std::string_view a, std::string_view b);
// Similarity(a, b) >= kDuplicateThreshold.
bool IsDuplicate(std::string_view a, std::string_view b);

}  // namespace kelvra::distill
