// The profiling endpoint: Go's goroutine profile of this process, with its
// threads, over HTTP/1.1 on the Unix socket ../.quern/pprof.
#pragma once

#include <chrono>
#include <cstddef>

namespace profiling {

// What clients may cost the process. Connections beyond the limit wait in
// the listen backlog; a larger request is refused (431 for its header, 413
// for its body); a client that takes longer to send a request, or to read
// an answer, is cut.
struct EndpointLimits {
  std::size_t connections = 16;
  std::size_t header_bytes = 8 << 10;
  // Enough for a form-encoded query; no route takes more.
  std::size_t body_bytes = 1 << 10;
  std::chrono::milliseconds timeout{10'000};
};

// Opens the socket and serves it in the process's background loop
// (support::ProcessLoop) for the life of the process; returns at once. Any failure leaves the endpoint
// closed, silently.
void StartEndpoint(const EndpointLimits& limits = {});

}  // namespace profiling
