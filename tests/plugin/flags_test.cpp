/*
 * Runs ParseCommandLine over tables of arguments and checks outcome, debug switch, message and
 * exit status. Messages are compared in full, so a change of wording or spacing in the usage text
 * fails here.
 */
#include "plugin/flags.h"

#include <gtest/gtest.h>

namespace plugin {
namespace {

using Outcome = CommandLine::Outcome;

// Holds for the program name "./prov" only, which is why the tests that compare with it pass that
// name.
const std::string kUsage =
    "Usage of ./prov:\n"
    "  -debug\n"
    "    \tEnable debug mode for the provider\n";

TEST(CommandLine, AcceptsTheGoSpellingsOfTheSwitch) {
  // The last occurrence wins: "-debug" followed by "-debug=0" leaves debugging off. In the last
  // case "-nonsense" is not refused, since parsing has already stopped at "x".
  struct Case {
    std::vector<std::string> args;
    bool debug;
  } cases[] = {
      {{}, false},
      {{"-debug"}, true},
      {{"--debug"}, true},
      {{"-debug=true"}, true},
      {{"--debug=1"}, true},
      {{"-debug=T"}, true},
      {{"-debug=false"}, false},
      {{"-debug=False"}, false},
      {{"-debug", "-debug=0"}, false},
      {{"-debug=0", "-debug"}, true},
      // Parsing stops at the first argument that is not a flag, and after "--".
      {{"serve", "-debug"}, false},
      {{"-", "-debug"}, false},
      {{"--", "-debug"}, false},
      {{"-debug", "x", "-nonsense"}, true},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = ParseCommandLine("./prov", c.args);
    EXPECT_EQ(parsed.outcome, Outcome::Run) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed.debug, c.debug) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed.exit_status(), 0);
  }
}

TEST(CommandLine, RefusesWithMessageUsageAndStatus2) {
  // The message names the flag with one dash and without its value, so "--verbose=1" is reported
  // as "-verbose". Names are case-sensitive, and a valid flag before a bad one does not help.
  // Three dashes, or no name before "=", are errors of syntax instead.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose"},
      {{"-debug", "-x"}, "flag provided but not defined: -x"},
      {{"-Debug"}, "flag provided but not defined: -Debug"},
      {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"-debug="}, "invalid boolean value \"\" for -debug: parse error"},
      {{"---debug"}, "bad flag syntax: ---debug"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = ParseCommandLine("./prov", c.args);
    EXPECT_EQ(parsed.outcome, Outcome::Invalid) << c.message;
    EXPECT_EQ(parsed.exit_status(), 2);
    EXPECT_EQ(parsed.message, c.message + "\n" + kUsage);
  }
}

TEST(CommandLine, HelpPrintsUsageAndExits0) {
  // A value does not matter: "-help=false" asks for help too. The message is then the usage text
  // alone, with no error line before it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"-help"}, {"--help"}, {"-debug", "-h"}, {"-help=false"}}) {
    const CommandLine parsed = ParseCommandLine("./prov", args);
    EXPECT_EQ(parsed.outcome, Outcome::Help);
    EXPECT_EQ(parsed.exit_status(), 0);
    EXPECT_EQ(parsed.message, kUsage);
  }
}

TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
  // The path is printed as given, not cut down to the file name.
  EXPECT_EQ(Usage("/usr/local/bin/terraform-provider-quern_v1.2.3"),
            "Usage of /usr/local/bin/terraform-provider-quern_v1.2.3:\n  -debug\n    \tEnable debug mode for "
            "the provider\n");
}

}  // namespace
}  // namespace plugin
