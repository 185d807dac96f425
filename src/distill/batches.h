// Splitting the sessions of a run into batches whose prompts fit the budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra::distill {

// The room of a budget left for the transcripts of one batch: the budget
// less the fixed texts and the share kept for the listing of skills and
// suggestions (a quarter of the budget); 0 when nothing is left.
size_t ListingShare(size_t budget);
size_t TranscriptRoom(size_t budget);

// Consecutive groups of indexes into `blocks`, in order, each summing to at
// most `room` (a block alone over the room still gets a group of its own;
// callers cut blocks to the room first).
std::vector<std::vector<size_t>> SplitBatches(const std::vector<size_t>& blocks, size_t room);

}  // namespace kelvra::distill
