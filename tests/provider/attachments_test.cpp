// The resources that attach facts to an agent: quern_agent_instance,
// quern_devcontainer, quern_external_agent and quern_env.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "framework/schema.h"
#include "provider/agent_test_support.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Value;
using testing_support::attributeOf;
using testing_support::record;

// Holds four small resources to one contract: create may add nothing but a fresh random identifier
// to the planned values, and read and delete, where present, leave the state as it is. The first
// two tests walk the list from declared(), so a resource added there is covered by them without
// further code. The last test calls validators directly, then walks the list again to pin down
// which attributes have one.
struct Declared {
  std::string type_name;
  std::function<framework::Resource()> make;
};

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid. It stores functions, not resources, and each test makes its own.
const std::vector<Declared>& declared() {
  static const std::vector<Declared> all = {
      {"quern_agent_instance", agentInstanceResource},
      {"quern_devcontainer", devcontainerResource},
      {"quern_external_agent", externalAgentResource},
      {"quern_env", envResource},
  };
  return all;
}

TEST(AttachmentResources, CreateOnlyWithoutAPlanCheck) {
  for (const auto& d : declared()) EXPECT_FALSE(d.make().plan_check) << d.type_name;
}

TEST(AttachmentResources, CreateSetsOnlyAFreshIdentifierAndReadAndDeleteChangeNothing) {
  const framework::Meta meta = testing_support::configured("https://dev.example.com");
  for (const auto& d : declared()) {
    const framework::Resource r = d.make();
    const framework::Block block = framework::WithId(r.schema.block);
    const framework::Type type = framework::ImpliedType(block);
    std::map<std::string, Value> args;
    // Only required arguments are filled, each with a text. No validator runs on this path, so
    // made-up values will do, but a required argument of another type would need a value of its
    // own here.
    for (const auto& a : r.schema.block.attributes) {
      if (framework::IsRequired(a)) args[a.name] = Value::String("some-" + a.name);
    }
    const Value planned = record(type, args);

    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
      framework::ResourceData data(block, planned, planned, planned);
      ASSERT_TRUE(r.create(data, meta).empty()) << d.type_name;
      ids.push_back(data.Id());
      EXPECT_TRUE(
          RE2::FullMatch(ids.back(), "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
          << d.type_name << ": " << ids.back();
      // Starts from the whole plan and replaces just the identifier, so any other value that
      // create changes shows up as a difference.
      std::map<std::string, Value> want = planned.entries();
      want["id"] = Value::String(ids.back());
      EXPECT_EQ(data.values(), Value::Object(type, want)) << d.type_name;

      const Value stored = data.values();
      for (const auto& f : {r.read, r.remove}) {
        if (!f) continue;  // absent: the framework keeps the state as it is
        framework::ResourceData again(block, stored, Value(), Value());
        EXPECT_TRUE(f(again, meta).empty()) << d.type_name;
        EXPECT_EQ(again.values(), stored) << d.type_name;
      }
    }
    EXPECT_NE(ids[0], ids[1]) << d.type_name;
  }
}

TEST(AttachmentResources, ArgumentValidators) {
  // Both resources are kept in locals because the cases hold pointers to their attributes.
  const framework::Resource devcontainer = devcontainerResource();
  const framework::Resource env = envResource();
  const auto& folder = attributeOf(devcontainer.schema.block, "workspace_folder");
  const auto& name = attributeOf(env.schema.block, "name");
  const std::string bad_name = "invalid value for name (must be a valid environment variable name)";
  struct Case {
    const framework::Attribute* attribute;
    std::string key;
    Value value;
    std::vector<std::string> errors;
  };
  // Names start with a letter or underscore and go on with letters, digits and underscores; bytes
  // outside ASCII are refused at the start and in the middle. The literals are split after \x84
  // because a hex escape swallows following hex digits, as it would the D of "DT".
  const std::vector<Case> cases = {
      {&folder, "workspace_folder", Value::String("/workspaces/app"), {}},
      {&folder,
       "workspace_folder",
       Value::String(""),
       {R"(expected "workspace_folder" to not be an empty string, got )"}},
      {&name, "name", Value::String("_"), {}},
      {&name, "name", Value::String("PATH"), {}},
      {&name, "name", Value::String("my_var"), {}},
      {&name, "name", Value::String("A1"), {}},
      {&name, "name", Value::String("_9_lives"), {}},
      {&name, "name", Value::String("1VAR"), {bad_name}},
      {&name, "name", Value::String("MY-VAR"), {bad_name}},
      {&name, "name", Value::String("MY VAR"), {bad_name}},
      {&name, "name", Value::String("VAR\n"), {bad_name}},
      {&name,
       "name",
       Value::String("\xc3\x84"
                     "RGER"),
       {bad_name}},
      {&name,
       "name",
       Value::String("ST\xc3\x84"
                     "DT"),
       {bad_name}},
      {&name, "name", Value::String(""), {bad_name}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.attribute->validator) << c.key;
    const framework::ValidationResult result = c.attribute->validator(c.value, c.key);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.errors, c.errors) << c.key << "=" << c.value.as_string();
  }
  // Guards both directions: the two validated attributes must keep their check, and a validator
  // added to any other attribute fails here until it is listed.
  for (const auto& d : declared()) {
    for (const auto& a : d.make().schema.block.attributes) {
      const bool validated = (d.type_name == "quern_devcontainer" && a.name == "workspace_folder") ||
                             (d.type_name == "quern_env" && a.name == "name");
      EXPECT_EQ(static_cast<bool>(a.validator), validated) << d.type_name << "." << a.name;
    }
  }
}

}  // namespace
}  // namespace provider
