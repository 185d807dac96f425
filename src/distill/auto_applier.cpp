/*
 * Hands the suggestion and the daily cap to the knowledge service's own applier and returns its
 * answer unchanged.
 */
#include "distill/auto_applier.h"

#include "knowledge/service.h"

namespace kelvra::distill {

kelvra::Result<bool> ServiceAutoApplier::MaybeAutoApply(const std::string& suggestion_id, int64_t daily_cap) {
  return knowledge_->auto_applier().MaybeApply(suggestion_id, daily_cap);
}

}  // namespace kelvra::distill
