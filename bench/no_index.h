// The floor the benches compare the import with: a store that writes the
// same rows and indexes nothing (the indexer held, the triggers that feed the
// transcripts' queue and the titles' index gone).
#pragma once

#include "store/db.h"
#include "store/search_indexer.h"
#include "store/store.h"

namespace kelvra::bench {

inline void IndexNothing(store::Store& s) {
  s.SearchIndex().Pause(true);
  auto c = s.Acquire();
  (void)store::Exec(
      c.db(),
      "DROP TRIGGER search_queue_insert; DROP TRIGGER search_queue_delete; DROP TRIGGER search_queue_update;"
      "DROP TRIGGER search_titles_insert; DROP TRIGGER search_titles_delete;"
      "DROP TRIGGER search_titles_update;");
}

}  // namespace kelvra::bench
