/*
 * Opens a target with the desktop's xdg-open from a detached thread, so the caller never waits for
 * it.
 */
#include "main/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "core/guarded.h"

extern char** environ;

namespace kelvra::main {

void OpenBrowser(const std::string& url) {
  // url is captured by copy because the detached thread can outlive the caller's string.
  std::thread([url] {
    Guarded("browser", [&] {
      pid_t pid;
      char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
      if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
      int status;
      waitpid(pid, &status, 0);  // reap it; nobody waits for the answer
    });
  }).detach();
}

}  // namespace kelvra::main
