// quern_ai_task: its validation, the plan of its computed values
// and create from the task variables.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "provider/agent_test_support.h"
#include "provider/definitions.h"
#include "provider/resource_test_support.h"

namespace provider {
namespace {

using framework::Severity;
using framework::Type;
using framework::Value;
using testing_support::blockOf;
using testing_support::ScopedEnv;

// Differs from the task identifiers used below, so a mix-up of id and app_id would fail the
// comparisons.
constexpr char kAppId[] = "5f8a3c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b";
constexpr char kDeprecation[] = "This field has been deprecated in favor of the `app_id` field.";

framework::Block taskBlock() { return framework::WithId(aiTaskResource().schema.block); }

// Builds the sidebar_app set with one element per id. The element type is derived from the
// schema's own block, so the value keeps matching when the schema changes.
Value sidebar(const std::vector<Value>& ids) {
  const Type element = framework::ImpliedType(blockOf(taskBlock(), "sidebar_app").block);
  std::vector<Value> elements;
  for (const Value& id : ids) elements.push_back(Value::Object(element, {{"id", id}}));
  return Value::Set(element, elements);
}

Value taskConfig(std::map<std::string, Value> given) {
  return testing_support::configOf(taskBlock(), std::move(given));
}

using testing_support::Found;

// The result is compared with a sorted list, so cases with several findings also rely on
// validated() returning them in sorted order.
std::vector<Found> validate(std::map<std::string, Value> given) {
  return testing_support::validated(taskBlock(), taskConfig(std::move(given)));
}

// The resource must leave these three functions empty, so it has no plan check of its own and
// nothing to run on read or remove.
TEST(AiTaskResource, CreatesOnly) {
  const framework::Resource r = aiTaskResource();
  EXPECT_FALSE(r.plan_check);
  EXPECT_FALSE(r.read);
  EXPECT_FALSE(r.remove);
}

TEST(AiTaskResource, Validation) {
  // The key in the message can be more precise than the diagnostic's path: a bad id in the set is
  // named sidebar_app.0.id while the path stays sidebar_app.
  auto uuidError = [](const std::string& key, const std::string& value) {
    return "expected \"" + key + "\" to be a valid UUID, got " + value;
  };
  // The first group has nine digits and the second three, so the total length is right and only a
  // check of the dash positions rejects it.
  const std::string misplaced = "5f8a3c1e2-b4d-4e6f-8a9b-0c1d2e3f4a5b";  // 36 characters
  struct Case {
    std::map<std::string, Value> given;
    std::vector<Found> want;
  };
  // Validation takes either letter case but insists on the dashed form: 32 bare digits or
  // surrounding braces are errors here, although create accepts both in QUERN_TASK_ID. The
  // deprecation warning accompanies a sidebar_app with one element, even one with a bad id, but is
  // not expected next to the conflict or too-many-items errors.
  const std::vector<Case> cases = {
      {{{"app_id", Value::String(kAppId)}}, {}},
      {{{"app_id", Value::String("5F8A3C1E-2B4D-4E6F-8A9B-0C1D2E3F4A5B")}}, {}},
      {{{"app_id", Value::String(misplaced)}},
       {{Severity::Error, uuidError("app_id", misplaced), "", "app_id"}}},
      {{{"app_id", Value::String("5f8a3c1e2b4d4e6f8a9b0c1d2e3f4a5b")}},
       {{Severity::Error, uuidError("app_id", "5f8a3c1e2b4d4e6f8a9b0c1d2e3f4a5b"), "", "app_id"}}},
      {{{"app_id", Value::String(std::string("{") + kAppId + "}")}},
       {{Severity::Error, uuidError("app_id", std::string("{") + kAppId + "}"), "", "app_id"}}},
      {{{"sidebar_app", sidebar({Value::String(kAppId)})}},
       {{Severity::Warning, "Argument is deprecated", kDeprecation, "sidebar_app"}}},
      // Inside a set element the diagnostic carries the set's path.
      {{{"sidebar_app", sidebar({Value::String("app")})}},
       {{Severity::Error, uuidError("sidebar_app.0.id", "app"), "", "sidebar_app"},
        {Severity::Warning, "Argument is deprecated", kDeprecation, "sidebar_app"}}},
      {{{"app_id", Value::String(kAppId)}, {"sidebar_app", sidebar({Value::String(kAppId)})}},
       {{Severity::Error, "Conflicting configuration arguments", "\"app_id\": conflicts with sidebar_app",
         "app_id"},
        {Severity::Error, "Conflicting configuration arguments", "\"sidebar_app\": conflicts with app_id",
         "sidebar_app"}}},
      {{{"sidebar_app",
         sidebar({Value::String(kAppId), Value::String("1f8a3c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b")})}},
       {{Severity::Error, "Too many list items",
         "Attribute sidebar_app supports 1 item maximum, but config has 2 declared.", "sidebar_app"}}},
      {{{"prompt", Value::String("hi")}},
       {{Severity::Error, "Value for unconfigurable attribute",
         "Can't configure a value for \"prompt\": its value will be decided automatically based on the "
         "result "
         "of applying this configuration.",
         "prompt"}}},
      // Neither is a validation error: create reports it.
      {{}, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<Found> want = cases[i].want;
    // Sorting lets a case list its findings in any order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(validate(cases[i].given), want) << "case " << i;
  }
}

TEST(AiTaskResource, PlanLeavesWhatCreateDecidesUnknown) {
  const framework::Block block = taskBlock();
  // With no app_id in the configuration, a sidebar_app changes nothing at plan time: app_id stays
  // unknown, because it is only taken from the sidebar during create.
  for (const auto& given :
       std::vector<std::map<std::string, Value>>{{}, {{"sidebar_app", sidebar({Value::String(kAppId)})}}}) {
    const Value config = taskConfig(given);
    // A null prior value makes this the plan of a new object.
    const Value planned = framework::PlanObject(block, config, Value::Null(config.type())).planned;
    for (const char* name : {"id", "app_id", "prompt", "enabled"}) {
      EXPECT_TRUE(planned.get(name)->is_unknown()) << name;
    }
  }
  const Value config = taskConfig({{"app_id", Value::String(kAppId)}});
  const Value planned = framework::PlanObject(block, config, Value::Null(config.type())).planned;
  EXPECT_EQ(*planned.get("app_id"), Value::String(kAppId));

  // Against its own state, the same configuration plans no change.
  std::map<std::string, Value> stored = planned.entries();
  // These three were unknown in the plan, and a stored state needs known values. The null prompt
  // matters most: it must be kept as a decided value and not planned as unknown again.
  stored["id"] = Value::String(kAppId);
  stored["prompt"] = Value::Null(Type::String());
  stored["enabled"] = Value::Bool(false);
  const Value prior = Value::Object(planned.type(), stored);
  // The configuration is empty here while the state holds an app_id, so the plan has to carry over
  // the stored value of every computed attribute, app_id included.
  const framework::PlannedChange again = framework::PlanObject(block, taskConfig({}), prior);
  EXPECT_EQ(again.planned, prior);
  EXPECT_TRUE(again.requires_replace.empty());
}

// Plans and then creates in one step. The task variables take effect during this call, so a test
// must set them beforehand.
testing_support::Created create(std::map<std::string, Value> given) {
  return testing_support::planAndCreate(aiTaskResource(), taskConfig(std::move(given)));
}

TEST(AiTaskResource, TaskIdentifierFromEachFormOrARandomOne) {
  const RE2 random_uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // Its third group starts with 6, so it cannot match random_uuid, and an identifier taken from
  // the variable is never mistaken for a generated one.
  const std::string canonical = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  const std::optional<std::string> none;
  struct Case {
    const char* task_id;            // nullptr: unset
    std::optional<std::string> id;  // none: a random one, enabled false
  };
  // The first five spellings must all be stored in the lower-case dashed form. The others,
  // including the all-zero UUID with or without dashes, count as no task: create reports no
  // diagnostic, makes up an id and sets enabled to false.
  const std::vector<Case> cases = {
      {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", canonical},
      {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", canonical},
      {"0a1b2c3d4e5f6789abcdef0123456789", canonical},
      {"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}", canonical},
      {"URN:uuid:0a1b2c3d-4e5f-6789-ABCD-ef0123456789", canonical},
      {nullptr, none},
      {"", none},
      {"00000000-0000-0000-0000-000000000000", none},
      {"00000000000000000000000000000000", none},
      {"not-a-uuid", none},
      {"0a1b2c3d4-e5f-6789-abcd-ef0123456789", none},
      {"urn:uuix:0a1b2c3d-4e5f-6789-abcd-ef0123456789", none},
  };
  // Unset for the whole test, so a prompt in the surrounding environment cannot break the null
  // check below.
  ScopedEnv prompt("QUERN_TASK_PROMPT", nullptr);
  for (const Case& c : cases) {
    ScopedEnv task("QUERN_TASK_ID", c.task_id);
    const testing_support::Created first = create({{"app_id", Value::String(kAppId)}});
    // A std::string must not be built from a null pointer, hence the substitute text.
    const std::string label = c.task_id ? c.task_id : "(unset)";
    EXPECT_TRUE(first.diags.empty()) << label;
    const std::string id(first.state.get("id")->as_string());
    EXPECT_EQ(*first.state.get("enabled"), Value::Bool(c.id.has_value())) << label;
    EXPECT_TRUE(first.state.get("prompt")->is_null()) << label;
    EXPECT_EQ(*first.state.get("app_id"), Value::String(kAppId)) << label;
    if (c.id) {
      EXPECT_EQ(id, *c.id) << label;
    } else {
      EXPECT_TRUE(RE2::FullMatch(id, random_uuid)) << label << ": " << id;
      // A second create under the same variable must give another id, which rules out a fixed or
      // remembered one.
      EXPECT_NE(create({{"app_id", Value::String(kAppId)}}).state.get("id")->as_string(), id) << label;
    }
  }
}

TEST(AiTaskResource, PromptOnlyWhenNotEmpty) {
  ScopedEnv task("QUERN_TASK_ID", "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  {
    // The inner scope ends before the next ScopedEnv for this variable is made, so each one saves
    // and restores the original value.
    ScopedEnv prompt("QUERN_TASK_PROMPT", "");
    EXPECT_TRUE(create({{"app_id", Value::String(kAppId)}}).state.get("prompt")->is_null());
  }
  // Leading blanks, quotes and the final newline must all reach the state unchanged.
  ScopedEnv prompt("QUERN_TASK_PROMPT", "  Fix the \"flaky\" test\n");
  EXPECT_EQ(*create({{"app_id", Value::String(kAppId)}}).state.get("prompt"),
            Value::String("  Fix the \"flaky\" test\n"));
}

TEST(AiTaskResource, AppIdFromTheSidebarAppOrAnError) {
  ScopedEnv task("QUERN_TASK_ID", "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  ScopedEnv prompt("QUERN_TASK_PROMPT", "go");

  const testing_support::Created from_sidebar = create({{"sidebar_app", sidebar({Value::String(kAppId)})}});
  EXPECT_TRUE(from_sidebar.diags.empty());
  EXPECT_EQ(*from_sidebar.state.get("app_id"), Value::String(kAppId));

  // An empty id in the sidebar counts as no id, so both configurations end in the same error.
  for (const auto& given :
       std::vector<std::map<std::string, Value>>{{}, {{"sidebar_app", sidebar({Value::String("")})}}}) {
    const testing_support::Created missing = create(given);
    // An assertion that stops the test, since the lines after it index the first diagnostic.
    ASSERT_EQ(missing.diags.size(), 1u);
    EXPECT_EQ(missing.diags[0].severity, Severity::Error);
    EXPECT_EQ(missing.diags[0].summary, "'app_id' must be set");
    EXPECT_EQ(missing.diags[0].detail, "");
    EXPECT_TRUE(missing.diags[0].path.empty());
    // The object still goes back with what was set before the failure.
    EXPECT_EQ(*missing.state.get("id"), Value::String("0a1b2c3d-4e5f-6789-abcd-ef0123456789"));
    EXPECT_EQ(*missing.state.get("enabled"), Value::Bool(true));
    EXPECT_EQ(*missing.state.get("prompt"), Value::String("go"));
    // Planned as unknown, app_id must come back as null when create cannot determine it.
    EXPECT_TRUE(missing.state.get("app_id")->is_null());
  }
}

}  // namespace
}  // namespace provider
