// The applier: turns an accepted suggestion into the change it proposes
// (memory, skills, generations, variants, projects, pipelines), with one
// handler per suggestion type, inside the transaction that accepts it.
#pragma once

#include "core/error.h"
#include "knowledge/suggestion_payload.h"
#include "store/suggestions.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::knowledge {

class Effects;

class SuggestionApplier {
 public:
  explicit SuggestionApplier(store::Store* st) : store_(st) {}

  // Whether the suggestion's effect lands in its own project, so accepting
  // it needs one.
  bool NeedsProject(const store::Suggestion& sg) const;
  // Applies the suggestion (already claimed) with its payload; an unknown
  // type is an error.
  Status Apply(Effects& fx, const store::Suggestion& sg, const SuggestionPayload& p) const;

 private:
  store::Store* store_;
};

}  // namespace kelvra::knowledge
