/*
 * Tests that the agent token is read from an environment variable whose name depends on the
 * identifier, and that a random UUID takes its place when the variable is unset or empty.
 * ScopedEnv sets the variable and LogCapture diverts the log into a pipe, so a test can check both
 * the returned token and what was logged about it. Both act on process-wide state, so they have to
 * be created before the calls under test.
 */
#include "provider/agent_token.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "logging/log.h"
#include "provider/agent_test_support.h"

namespace provider {
namespace {

constexpr char kEmptyIdVariable[] =
    "QUERN_RUNNING_WORKSPACE_AGENT_TOKEN_e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using testing_support::ScopedEnv;

// Collects the provider's log entries, with the provider's level set to info.
class LogCapture {
 public:
  LogCapture() : level_("TF_LOG_PROVIDER_QUERN", "info") {
    logging::SetProviderName("quern");
    // Non-blocking, because the write end stays open in this process: once the pipe is drained, a
    // blocking read in Take() would wait forever instead of ending the loop.
    if (pipe2(fds_, O_NONBLOCK) == 0) logging::SetOutput(fds_[1]);
  }
  ~LogCapture() {
    // Logging leaves the pipe before its ends are closed, so no later entry goes to a closed
    // descriptor.
    logging::SetOutput(STDERR_FILENO);
    close(fds_[0]);
    close(fds_[1]);
  }
  // Drains the pipe, so a second call returns only entries logged since the first.
  std::string Take() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  ScopedEnv level_;
  int fds_[2] = {-1, -1};
};

bool isCanonicalUuidV4(const std::string& s) {
  return RE2::FullMatch(s, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
}

TEST(RunningAgentTokenEnvironmentVariable, DigestOfTheIdentifierInLowerCaseHex) {
  EXPECT_EQ(RunningAgentTokenEnvironmentVariable(""), kEmptyIdVariable);
  EXPECT_EQ(
      RunningAgentTokenEnvironmentVariable("abc"),
      "QUERN_RUNNING_WORKSPACE_AGENT_TOKEN_ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Bytes after a NUL still count.
  EXPECT_NE(RunningAgentTokenEnvironmentVariable(std::string("a\0b", 3)),
            RunningAgentTokenEnvironmentVariable("a"));
}

TEST(AgentAuthToken, WithoutTheVariableEachCallGivesAFreshRandomUuidAndLogsNothing) {
  // The cast gives both list elements the type const char*, without which the loop's list type
  // could not be deduced.
  for (const char* unset_or_empty : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv token(kEmptyIdVariable, unset_or_empty);
    LogCapture log;
    const std::string first = agentAuthToken("");
    const std::string second = agentAuthToken("");
    const std::string logged = log.Take();
    EXPECT_TRUE(isCanonicalUuidV4(first)) << first;
    EXPECT_TRUE(isCanonicalUuidV4(second)) << second;
    EXPECT_NE(first, second);
    EXPECT_EQ(logged.find("using provided agent token"), std::string::npos) << logged;
  }
}

TEST(AgentAuthToken, ProvidedTokenIsReturnedUnchangedAndLoggedWithoutTheToken) {
  // The blanks at both ends would reveal any trimming.
  const std::string provided = "  s3cr3t-T0KEN with blanks \t";
  ScopedEnv token(kEmptyIdVariable, provided.c_str());
  LogCapture log;
  const std::string got = agentAuthToken("");
  const std::string logged = log.Take();
  EXPECT_EQ(got, provided);

  EXPECT_NE(logged.find("using provided agent token for prebuild"), std::string::npos) << logged;
  EXPECT_NE(logged.find("\"agent_id\":\"\""), std::string::npos) << logged;
  EXPECT_NE(logged.find("\"@level\":\"info\""), std::string::npos) << logged;
  EXPECT_NE(logged.find("\"@module\":\"provider\""), std::string::npos) << logged;
  EXPECT_EQ(logged.find("s3cr3t"), std::string::npos) << "token leaked into the log: " << logged;
  size_t lines = 0;
  for (char c : logged) lines += c == '\n';
  EXPECT_EQ(lines, 1u) << logged;
}

TEST(AgentAuthToken, LooksUpTheVariableOfTheGivenIdentifier) {
  ScopedEnv other(kEmptyIdVariable, "token-of-the-empty-identifier");
  // Both variables are set, so a lookup that ignored the identifier would return the other token.
  ScopedEnv mine(RunningAgentTokenEnvironmentVariable("agent-7"), "token-of-agent-7");
  LogCapture log;
  EXPECT_EQ(agentAuthToken("agent-7"), "token-of-agent-7");
  const std::string logged = log.Take();
  EXPECT_NE(logged.find("\"agent_id\":\"agent-7\""), std::string::npos) << logged;
}

}  // namespace
}  // namespace provider
