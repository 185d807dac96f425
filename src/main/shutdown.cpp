/*
 * Turns a termination signal into an exit: a detached thread sleeps in sigwait, kills the running
 * processes, then ends this one.
 */
#include "main/shutdown.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "core/process.h"

namespace kelvra::main {

void StopOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    Logf("kelvra: encerrando ({})", strsignal(sig));
    KillRunningProcesses();
    // _Exit skips static destructors, whose objects other threads may still be using.
    std::_Exit(0);
  }).detach();
}

}  // namespace kelvra::main
