// The serving layer with the fixture provider: the same command line and
// start-up as the real binary, without the Quern provider behind it.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_provider.h"
#include "plugin/flags.h"
#include "plugin/serve.h"

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "plugin_fixture_server";
  const plugin::CommandLine command_line =
      plugin::ParseCommandLine(program, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (command_line.outcome != plugin::CommandLine::Outcome::Run) {
    std::fputs(command_line.message.c_str(), stderr);
    return command_line.exit_status();
  }
  plugin::ServeOptions options;
  options.debug = command_line.debug;
  // Shows how the serving layer copes with a provider that cannot be built.
  if (std::getenv("FIXTURE_PROVIDER_FAILS") != nullptr) {
    return plugin::Serve(options, []() -> std::unique_ptr<plugin::ProviderService> {
      throw std::runtime_error("the fixture was told to fail");
    });
  }
  return plugin::Serve(options, fixture::NewProvider);
}
