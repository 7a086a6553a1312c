/*
 * Adjusts signal and descriptor state for the whole process, and builds the application context on
 * a thread whose stack size does not depend on the caller's. The caller blocks in the join, so a
 * job record on its own stack can carry the input in and the result or failure flag out without a
 * lock.
 */
#include "app/process_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace tarvolen {

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  if (DIR* d = opendir("/proc/self/fd")) {
    int self = dirfd(d);
    while (dirent* e = readdir(d)) {
      int fd = std::atoi(e->d_name);
      // Standard input, output and error stay inheritable, and `self` is closed after the walk.
      // The entries "." and ".." convert to 0 and are skipped too.
      if (fd > 2 && fd != self) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
      }
    }
    closedir(d);
  }
}

namespace {
struct BuildJob {
  const std::vector<EmbeddedFile>* files;
  std::shared_ptr<const AppContext> result;
  bool failed = false;
};

// An exception leaving a thread's start routine would terminate the process, so failures become a
// flag.
void* build_thread(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  try {
    if (std::getenv("TARVOLEN_FAIL_CONTEXT")) throw std::runtime_error("forced failure");
    job->result = build_app_context(*job->files);
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}
}  // namespace

std::shared_ptr<const AppContext> build_app_context_on_big_stack(
    const std::vector<EmbeddedFile>& files) {
  BuildJob job{&files, nullptr, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t th;
  int rc = pthread_create(&th, &attr, build_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "failed to create a thread with an 8 MiB stack to build the application context"
              << std::endl;
    std::abort();
  }
  pthread_join(th, nullptr);
  if (job.failed || !job.result) {
    std::cerr << "the generated application context failed during its creation" << std::endl;
    std::_Exit(101);
  }
  return job.result;
}

}  // namespace tarvolen
