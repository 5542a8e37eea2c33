// The process entry: interrupts ignored, the command line, the profiling
// endpoint, then the provider served over the plugin protocol.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/server.h"
#include "plugin/flags.h"
#include "plugin/serve.h"
#include "profiling/pprof.h"
#include "provider/provider.h"

int main(int argc, char** argv) {
  plugin::IgnoreInterrupts();
  const std::string program = argc > 0 ? argv[0] : "terraform-provider-quern";
  const plugin::CommandLine command_line =
      plugin::ParseCommandLine(program, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (command_line.outcome != plugin::CommandLine::Outcome::Run) {
    std::fputs(command_line.message.c_str(), stderr);
    return command_line.exit_status();
  }

  // Every gRPC thread would otherwise get a malloc arena of its own, and
  // resident memory would keep growing with each new burst of connections.
  mallopt(M_ARENA_MAX, 2);
  // A fixed threshold: the large buffers of a large message are mapped and
  // unmapped, not kept on the heap once one such buffer was freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  profiling::StartEndpoint();

  plugin::ServeOptions options;
  options.debug = command_line.debug;
  return plugin::Serve(options, [] { return framework::NewProviderService(provider::New()); });
}
