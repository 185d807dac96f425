// Values in free text that look like credentials (tokens, keys, passwords),
// and their masked form: whatever leaves the system from transcripts (search
// snippets, and later digests and chat answers) goes through these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra::secretscan {

// One value found: the pattern's name and the value's byte range in the text.
struct SecretMatch {
  std::string_view name;
  size_t begin = 0;
  size_t end = 0;
};

// Every value found, in text order; overlapping finds of two patterns keep
// the first pattern's.
std::vector<SecretMatch> FindSecrets(std::string_view text);

// The masked form of one value: "****" for values under 20 characters, else
// their first 4 characters and "****".
std::string MaskValue(std::string_view value);

// `text` with every value FindSecrets finds replaced by its masked form.
std::string MaskSecrets(std::string_view text);

// How far past a cut values are still looked for, so that one the cut runs
// through is found whole (bytes).
inline constexpr size_t kHeadMaskMargin = 1024;
// The first `max_bytes` of `text`, masked: only the head and the margin are
// searched, so a long text costs no more than its head.
std::string MaskedHead(std::string_view text, size_t max_bytes);

}  // namespace kelvra::secretscan
