// The process entry: interrupts ignored, the command line, the profiling
// endpoint, then the provider served over the plugin protocol.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/server.h"
#include "plugin/flags.h"
#include "plugin/serve.h"
#include "profiling/pprof.h"
#include "provider/provider.h"

namespace {

// A closed standard descriptor would be taken by the next open, and the
// plugin socket landing on fd 2 would then be replaced by the stdio pipe.
// Runs from the pre-initialisers, before any library's initialisers: gRPC's
// open a descriptor already.
void OpenClosedStandardDescriptors(int, char**, char**) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDWR) != fd) std::_Exit(1);
  }
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kOpenClosedStandardDescriptors)(int, char**,
                                                           char**) = OpenClosedStandardDescriptors;

// A peer that went away makes a write fail instead of ending the process;
// and, as Go does, the descriptor limit is raised to what the system allows.
void PrepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

int main(int argc, char** argv) {
  plugin::IgnoreInterrupts();
  PrepareProcess();
  const std::string program = argc > 0 ? argv[0] : "terraform-provider-quern";
  const plugin::CommandLine command_line =
      plugin::ParseCommandLine(program, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (command_line.outcome != plugin::CommandLine::Outcome::Run) {
    std::fputs(command_line.message.c_str(), stderr);
    return command_line.exit_status();
  }

  // Every gRPC thread would otherwise get a malloc arena of its own, and
  // resident memory would keep growing with each new burst of connections.
  mallopt(M_ARENA_MAX, plugin::kMallocArenas);
  // A fixed threshold: the large buffers of a large message are mapped and
  // unmapped, not kept on the heap once one such buffer was freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  // Its own thread, so it is there from start-up to the end of the process
  // whatever the serving layer is doing.
  profiling::StartEndpoint();

  plugin::ServeOptions options;
  options.debug = command_line.debug;
  return plugin::Serve(options, [] { return framework::NewProviderService(provider::New()); });
}
