// Stopping the server on SIGTERM, SIGINT or SIGHUP: the headless runs it
// started are killed first, since nothing would end them once it is gone.
#pragma once

namespace kelvra::main {

// Blocks the three signals in this thread (and so in every thread made
// after it) and waits for them on a thread of its own. Call before any
// other thread exists.
void StopOnSignals();

}  // namespace kelvra::main
