// A snapshot of the call stacks of every thread of this process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace profiling {

struct ThreadStack {
  pid_t tid = 0;
  std::string name;
  // False when the thread blocks the snapshot signal or did not answer in time.
  bool captured = false;
  // Innermost first. pcs[0] is where the thread was interrupted; the others are return addresses.
  std::vector<std::uintptr_t> pcs;
};

// Every thread listed in /proc/self/task, ordered by thread id. Each is asked
// by a signal to record its own stack; concurrent callers take turns.
std::vector<ThreadStack> SnapshotThreads();

}  // namespace profiling
