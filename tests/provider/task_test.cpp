#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/value.h"
#include "provider/context_test_support.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Value;
using testing_support::runRead;

class TaskRead : public testing_support::QuernEnvTest {};

struct TaskCase {
  std::string name;
  std::optional<std::string> task_id;  // nullopt: unset
  std::optional<std::string> prompt;
  bool enabled;
  std::optional<std::string> error;
};

TEST_F(TaskRead, EnvironmentCases) {
  const TaskCase cases[] = {
      {"nothing set", std::nullopt, std::nullopt, false, std::nullopt},
      {"empty id", "", "a prompt without a task", false, std::nullopt},
      {"nil UUID means no task", "00000000-0000-0000-0000-000000000000", std::nullopt, false, std::nullopt},
      {"canonical", "7c0a6f3e-2b1d-4c5e-8f9a-0b1c2d3e4f5a", "fix the build", true, std::nullopt},
      {"upper case kept as written", "7C0A6F3E-2B1D-4C5E-8F9A-0B1C2D3E4F5A", std::nullopt, true,
       std::nullopt},
      {"braced, braces kept", "{7c0a6f3e-2b1d-4c5e-8f9a-0b1c2d3e4f5a}", std::nullopt, true, std::nullopt},
      {"braced nil is not the nil text", "{00000000-0000-0000-0000-000000000000}", std::nullopt, true,
       std::nullopt},
      {"urn prefix kept", "urn:uuid:7c0a6f3e-2b1d-4c5e-8f9a-0b1c2d3e4f5a", std::nullopt, true, std::nullopt},
      {"urn prefix in upper case", "URN:UUID:7c0a6f3e-2b1d-4c5e-8f9a-0b1c2d3e4f5a", std::nullopt, true,
       std::nullopt},
      {"32 digits", "7c0a6f3e2b1d4c5e8f9a0b1c2d3e4f5a", std::nullopt, true, std::nullopt},
      {"10 characters", "0123456789", std::nullopt, false, "invalid UUID length: 10"},
      {"other urn prefix", "urn:uuiX:7c0a6f3e-2b1d-4c5e-8f9a-0b1c2d3e4f5a", std::nullopt, false,
       "invalid urn prefix: \"urn:uuiX:\""},
      {"misplaced hyphen", "7c0a6f3e2-b1d-4c5e-8f9a-0b1c2d3e4f5a", std::nullopt, false,
       "invalid UUID format"},
      {"not a hex digit", "7c0a6f3e-2b1d-4c5e-8f9a-0b1c2d3e4f5g", std::nullopt, false, "invalid UUID format"},
  };
  for (const TaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.task_id) setenv("QUERN_TASK_ID", c.task_id->c_str(), 1);
    if (c.prompt) setenv("QUERN_TASK_PROMPT", c.prompt->c_str(), 1);
    const testing_support::ReadOutcome out = runRead(taskDataSource(), framework::Meta());
    if (c.error) {
      testing_support::expectSingleError(out.diagnostics, *c.error);
    } else {
      EXPECT_TRUE(out.diagnostics.empty());
      EXPECT_EQ(framework::Lookup(out.values, "enabled"), Value::Bool(c.enabled));
      EXPECT_EQ(framework::Lookup(out.values, "prompt"), Value::String(c.prompt.value_or("")));
      if (c.enabled) {
        EXPECT_EQ(out.id, *c.task_id);
      } else {
        EXPECT_TRUE(testing_support::isCanonicalUuid(out.id)) << out.id;
      }
    }
    unsetenv("QUERN_TASK_ID");
    unsetenv("QUERN_TASK_PROMPT");
  }
}

TEST_F(TaskRead, FreshIdentifierOnEveryReadOutsideATask) {
  setenv("QUERN_TASK_ID", "00000000-0000-0000-0000-000000000000", 1);
  const std::string first = runRead(taskDataSource(), framework::Meta()).id;
  const std::string second = runRead(taskDataSource(), framework::Meta()).id;
  EXPECT_NE(first, second);
  EXPECT_NE(first, "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace provider
