/*
 * Divides a prompt's byte budget between the listing and the transcripts, then packs blocks into
 * groups greedily, without reordering them.
 */
#include "distill/batches.h"

#include "distill/prompt.h"

namespace kelvra::distill {

size_t ListingShare(size_t budget) { return budget / 4; }

size_t TranscriptRoom(size_t budget) {
  size_t taken = FixedPromptBytes() + ListingShare(budget);
  // Compared first because the unsigned subtraction would wrap.
  return budget > taken ? budget - taken : 0;
}

std::vector<std::vector<size_t>> SplitBatches(const std::vector<size_t>& blocks, size_t room) {
  std::vector<std::vector<size_t>> out;
  size_t used = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // With room 10, blocks of 4, 5 and 3 give {0, 1} and {2}, as 9 + 3 exceeds the room.
    if (out.empty() || (!out.back().empty() && used + blocks[i] > room)) {
      out.emplace_back();
      used = 0;
    }
    out.back().push_back(i);
    used += blocks[i];
  }
  return out;
}

}  // namespace kelvra::distill
