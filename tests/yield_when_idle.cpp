// Preloaded into the ranks of an MPICH run that has more ranks than cores,
// by the test harness only. MPICH's ranks poll UCX without ever giving up
// their core, so a rank with work to do can wait a whole time slice for one
// that only polls, at every message. This wraps UCX's progress call and yields the core whenever
// a poll found nothing, which is what Open MPI's mpi_yield_when_idle does.
#include <dlfcn.h>
#include <sched.h>

namespace {

using Progress = unsigned (*)(void*);

Progress real_progress() {
  static const auto progress = reinterpret_cast<Progress>(dlsym(RTLD_NEXT, "ucp_worker_progress"));
  return progress;
}

}  // namespace

extern "C" unsigned ucp_worker_progress(void* worker) {
  const unsigned events = real_progress()(worker);
  if (events == 0) {
    sched_yield();
  }
  return events;
}
