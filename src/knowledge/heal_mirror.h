// The repair of the Markdown mirror at start.
#pragma once

#include "core/error.h"

namespace kelvra::knowledge {

class Committer;

// Rewrites every mirror file that differs from the database and removes
// temporary files a crash left mid-write.
Status HealMirror(Committer& commits);

}  // namespace kelvra::knowledge
