// The engine's auto-applier backed by the knowledge service, which owns the
// rules of what may be applied without review.
#pragma once

#include "distill/engine.h"

namespace kelvra::distill {

class ServiceAutoApplier : public AutoApplier {
 public:
  explicit ServiceAutoApplier(knowledge::Service* knowledge) : knowledge_(knowledge) {}
  kelvra::Result<bool> MaybeAutoApply(const std::string& suggestion_id, int64_t daily_cap) override;

 private:
  knowledge::Service* knowledge_;
};

}  // namespace kelvra::distill
