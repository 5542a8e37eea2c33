// gRPC's event engine as this server needs it. gRPC 1.51 still does its I/O
// through its older poller and asks the event engine only to run closures
// and timers, yet its default engine starts one thread per core (15 here)
// on the way to the first call. This one runs them on two threads, started
// only when a closure or timer first comes, which serving as we do never
// asks for.
#pragma once

namespace plugin {

// Makes gRPC create the compact engine; call before gRPC is initialised.
void UseCompactEventEngine();

}  // namespace plugin
