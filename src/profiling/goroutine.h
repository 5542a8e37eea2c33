// The goroutine profile of Go's net/http/pprof, with threads for goroutines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profiling/stacks.h"

namespace profiling {

// debug <= 0: the gzip-compressed protocol-buffer profile that pprof reads;
// 1: the text listing with identical stacks grouped and counted; 2 or more:
// the text dump of every thread's stack. Nothing when compression fails.
std::optional<std::string> GoroutineProfile(const std::vector<ThreadStack>& threads, int debug,
                                            std::int64_t time_nanos);

}  // namespace profiling
