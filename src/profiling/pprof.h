// The profiling endpoint: Go's goroutine profile of this process, with its
// threads, over HTTP/1.1 on the Unix socket ../.quern/pprof.
#pragma once

namespace profiling {
// Opens the socket and serves it on background threads for the life of the
// process; returns at once. Any failure leaves the endpoint closed, silently.
void StartEndpoint();
}  // namespace profiling
