// For tests that kill a fake CLI: the pid of the child it waits in
// (FAKE_SLEEP), and whether a killed process is gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testing_fakes {

// The pid the fake `prog` wrote to <record>/<prog>.childpid, or 0.
inline pid_t ChildPid(const std::string& record, const std::string& prog) {
  pid_t pid = 0;
  std::ifstream(record + "/" + prog + ".childpid") >> pid;
  return pid;
}

// True once the process is gone or a zombie waiting for its new parent to
// reap it. A SIGKILL takes effect at once but is seen with a small delay,
// so the state is looked at a few times.
inline bool Gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, comm, state;
    if (!(stat >> id >> comm >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace testing_fakes
