/*
 * Checks how the provider turns its url setting into a configuration, how its environment and URL
 * helpers behave, and which resources and data sources it registers. A configure test goes from a
 * raw object through the schema's defaults into p_.configure, and configFrom then unwraps the
 * resulting Meta or reports why it cannot. The url default comes from QUERN_AGENT_URL, so the
 * process environment is shared state that has to be set before the defaults are applied. The
 * registry tests compare the provider's maps with the documentation pages on disk and put the
 * schemas through the protocol check.
 */
#include "provider/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "context_test_support.h"
#include "framework/lifecycle.h"
#include "framework/protocol_schema.h"
#include "framework/validators.h"
#include "provider/helpers/env.h"

namespace provider {
namespace {

using framework::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::expectSingleError;

// The url expected when the configuration gives none and QUERN_AGENT_URL is unset or empty.
constexpr char kExampleUrl[] = "https://mydeployment.quern.com";

class ProviderTest : public testing_support::QuernEnvTest {
 protected:
  framework::Provider p_ = New();

  // An absent url becomes a typed null rather than a missing key, so the object still has the
  // attribute its implied type names. A given value is passed on unconverted, which is how an Int
  // reaches configure in the WrongType case.
  Value configObject(std::optional<Value> url) const {
    Value v = url ? *url : Value::Null(framework::Type::String());
    return Value::Object(framework::ImpliedType(p_.schema.block), {{"url", v}});
  }

  // Configure as the framework runs it: defaults first.
  std::pair<framework::Meta, framework::Diagnostics> configure(std::optional<Value> url) const {
    Value raw = configObject(std::move(url));
    // The defaulted record and the raw object go in side by side, so a url that was null stays
    // null in the raw one. The last argument is where planAndCreate passes a raw plan; configuring
    // has no plan, hence the empty Value.
    framework::ResourceData data(p_.schema.block, framework::ConfigureRecord(p_.schema.block, raw), raw,
                                 Value());
    return p_.configure(data);
  }
};

struct ConfigureCase {
  // Becomes the suffix of the generated test's name, so it must be unique within the suite and
  // free of spaces and punctuation.
  std::string name;
  std::map<std::string, std::string> env;
  std::optional<Value> url;  // nullopt: not configured
  std::string want_url;      // empty: configure fails with want_error
  std::string want_error;
};

class ConfigureTest : public ProviderTest, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(ConfigureTest, TurnsUrlIntoConfig) {
  const ConfigureCase& c = GetParam();
  // The environment has to be in place first, since the url default is read while configure builds
  // its data.
  SetEnv(c.env);
  auto [meta, diags] = configure(c.url);
  if (!c.want_url.empty()) {
    // The streamed message is evaluated only when the assertion fails, and diags then has an
    // element, so diags[0] is in range.
    ASSERT_THAT(diags, IsEmpty()) << diags[0].summary;
    auto cfg = configFrom(meta);
    ASSERT_TRUE(cfg.ok()) << cfg.error();
    EXPECT_EQ(cfg.value()->URL.String(), c.want_url);
  } else {
    expectSingleError(diags, c.want_error);
    // Besides reporting the error, a failed configure must leave a Meta from which no config can
    // be taken.
    EXPECT_FALSE(configFrom(meta).ok());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureTest,
    ::testing::Values(
        ConfigureCase{"EnvironmentWithPort",
                      {{"QUERN_AGENT_URL", "https://dev.example.com:8080"}},
                      std::nullopt,
                      "https://dev.example.com:8080",
                      ""},
        ConfigureCase{"ConfiguredWinsOverEnvironment",
                      {{"QUERN_AGENT_URL", "https://env.example.com"}},
                      Value::String("https://explicit.example.com/x"),
                      "https://explicit.example.com/x",
                      ""},
        ConfigureCase{"NeitherSet", {}, std::nullopt, kExampleUrl, ""},
        ConfigureCase{"EnvironmentEmpty", {{"QUERN_AGENT_URL", ""}}, std::nullopt, kExampleUrl, ""},
        ConfigureCase{"SchemeLowered", {}, Value::String("HTTP://Host:80/a b"), "http://Host:80/a%20b", ""},
        ConfigureCase{"RelativeReference", {}, Value::String("/path"), "/path", ""},
        ConfigureCase{"ExplicitlyEmpty",
                      {{"QUERN_AGENT_URL", "https://env.example.com"}},
                      Value::String(""),
                      "",
                      R"(QUERN_AGENT_URL must not be empty; got "")"},
        ConfigureCase{"NotAUrl", {}, Value::String(":nope"), "", R"(parse ":nope": missing protocol scheme)"},
        ConfigureCase{"EnvironmentNotAUrl",
                      {{"QUERN_AGENT_URL", "http://host:port"}},
                      std::nullopt,
                      "",
                      R"(parse "http://host:port": invalid port ":port" after host)"},
        ConfigureCase{"WrongType", {}, Value::Int(3), "", R"(unexpected type "int" for url)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProviderTest, ConfigureGetsTheDefaultForANullUrl) {
  SetEnv({{"QUERN_AGENT_URL", "https://direct.example.com"}});
  auto [meta, diags] = configure(std::nullopt);
  ASSERT_THAT(diags, IsEmpty());
  EXPECT_EQ(configFrom(meta).value()->URL.String(), "https://direct.example.com");
}

TEST_F(ProviderTest, DefaultReadsTheEnvironmentAfresh) {
  // Relies on url being the first attribute of the provider's block; putting another one before it
  // would test the wrong default.
  const framework::DefaultFunc& byDefault = p_.schema.block.attributes[0].default_func;
  // Holds only if QUERN_AGENT_URL is unset when the test body starts.
  EXPECT_EQ(byDefault(), Value::String(kExampleUrl));
  setenv("QUERN_AGENT_URL", "https://first.example.com", 1);
  EXPECT_EQ(byDefault(), Value::String("https://first.example.com"));
  // The last argument 1 makes setenv overwrite; with 0 the first URL would stay in place and the
  // next expectation would fail.
  setenv("QUERN_AGENT_URL", "https://second.example.com", 1);
  EXPECT_EQ(byDefault(), Value::String("https://second.example.com"));
  // With the variable gone the example URL must return, which a default that remembered its
  // earlier result would not give.
  unsetenv("QUERN_AGENT_URL");
  EXPECT_EQ(byDefault(), Value::String(kExampleUrl));
}

TEST_F(ProviderTest, ValidationChecksConfiguredAndEnvironmentUrls) {
  // Checks severity and path on each diagnostic here, so the expectations below need to compare
  // summaries only.
  auto summaries = [&](std::optional<Value> url) {
    std::vector<std::string> out;
    for (const auto& d : framework::ValidateConfig(p_.schema.block, configObject(std::move(url)))) {
      EXPECT_EQ(d.severity, framework::Severity::Error);
      EXPECT_EQ(d.path, framework::AttributePath::Root("url"));
      out.push_back(d.summary);
    }
    return out;
  };
  EXPECT_THAT(summaries(Value::String(":foo")), ElementsAre(R"(parse ":foo": missing protocol scheme)"));
  EXPECT_THAT(summaries(Value::String("https://ok.example.com")), IsEmpty());
  EXPECT_THAT(summaries(std::nullopt), IsEmpty());
  // This malformed value stays set for the rest of the test. A null url is validated through its
  // default and so reports it, while a configured url hides it, and an unknown url is neither
  // defaulted nor parsed.
  SetEnv({{"QUERN_AGENT_URL", "http://[::1"}});
  EXPECT_THAT(summaries(std::nullopt), ElementsAre(R"(parse "http://[::1": missing ']' in host)"));
  EXPECT_THAT(summaries(Value::String("https://ok.example.com")), IsEmpty());
  EXPECT_THAT(summaries(Value::Unknown(framework::Type::String())), IsEmpty());
}

TEST(ValidateURLTest, TypeAndParserMessages) {
  using helpers::ValidateURL;
  EXPECT_THAT(ValidateURL(Value::Int(1), "icon").errors, ElementsAre(R"(expected "icon" to be a string)"));
  // A null fails the type check even though its type is string, whereas the unknown string further
  // down passes, as its value cannot be judged yet.
  EXPECT_THAT(ValidateURL(Value::Null(framework::Type::String()), "icon").errors,
              ElementsAre(R"(expected "icon" to be a string)"));
  EXPECT_THAT(ValidateURL(Value::String("/icon/code.svg"), "icon").errors, IsEmpty());
  // Empty parses as a URL, so this validator accepts it; the refusal of an empty url seen in
  // ConfigureTest comes from configure.
  EXPECT_THAT(ValidateURL(Value::String(""), "icon").errors, IsEmpty());
  // A scheme cannot contain a space, so "a b" is not taken as one and the colon ends up in the
  // first path segment.
  EXPECT_THAT(ValidateURL(Value::String("a b:c"), "icon").errors,
              ElementsAre(R"(parse "a b:c": first path segment in URL cannot contain colon)"));
  EXPECT_THAT(ValidateURL(Value::Unknown(framework::Type::String()), "icon").errors, IsEmpty());
  EXPECT_THAT(ValidateURL(Value::String(":x"), "icon").warnings, IsEmpty());
}

TEST(ValidateURLTest, AllOfReportsUrlAndLengthTogether) {
  // "%zzzz" breaks both rules at once: "%zz" is not a hex escape, and five characters exceed the
  // maximum of 4. ElementsAre also fixes the order, so the messages must follow the order of the
  // validators.
  auto both = framework::AllOf({helpers::URLValidator(), framework::StringLengthRange(0, 4)});
  EXPECT_THAT(both(Value::String("%zzzz"), "url").errors,
              ElementsAre(R"(parse "%zzzz": invalid URL escape "%zz")",
                          "expected length of url to be in the range (0 - 4), got %zzzz"));
}

struct EnvCase {
  std::string name;
  std::map<std::string, std::string> env;
  // Compared only when want_error is empty; an empty value here is then a real expectation, as in
  // OutsideBuildUnset.
  std::string want_required;  // RequireEnv's value, or
  std::string want_error;     // its error
  std::string want_optional;
};

class EnvTest : public testing_support::QuernEnvTest, public ::testing::WithParamInterface<EnvCase> {};

// RequireEnv fails on an unset or empty variable only while QUERN_WORKSPACE_BUILD_ID is non-empty,
// and otherwise returns an empty string. OptionalEnv gives the empty string in both situations.
TEST_P(EnvTest, StrictOnlyInsideABuild) {
  const EnvCase& c = GetParam();
  SetEnv(c.env);
  auto required = helpers::RequireEnv("QUERN_TEST_VARIABLE");
  if (c.want_error.empty()) {
    ASSERT_TRUE(required.ok()) << required.error();
    EXPECT_EQ(required.value(), c.want_required);
  } else {
    ASSERT_FALSE(required.ok()) << required.value();
    EXPECT_EQ(required.error(), c.want_error);
  }
  EXPECT_EQ(helpers::OptionalEnv("QUERN_TEST_VARIABLE"), c.want_optional);
}

// InsideBuildSet uses " v " to show that surrounding spaces are kept, so a value is not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvTest,
    ::testing::Values(EnvCase{"OutsideBuildUnset", {}, "", "", ""},
                      EnvCase{"OutsideBuildEmpty", {{"QUERN_TEST_VARIABLE", ""}}, "", "", ""},
                      EnvCase{"OutsideBuildSet", {{"QUERN_TEST_VARIABLE", "v"}}, "v", "", "v"},
                      EnvCase{"EmptyBuildIdIsOutside", {{"QUERN_WORKSPACE_BUILD_ID", ""}}, "", "", ""},
                      EnvCase{"InsideBuildUnset",
                              {{"QUERN_WORKSPACE_BUILD_ID", "b1"}},
                              "",
                              "QUERN_TEST_VARIABLE is required",
                              ""},
                      EnvCase{"InsideBuildEmpty",
                              {{"QUERN_WORKSPACE_BUILD_ID", "x"}, {"QUERN_TEST_VARIABLE", ""}},
                              "",
                              "QUERN_TEST_VARIABLE is required",
                              ""},
                      EnvCase{"InsideBuildSet",
                              {{"QUERN_WORKSPACE_BUILD_ID", "b1"}, {"QUERN_TEST_VARIABLE", " v "}},
                              " v ",
                              "",
                              " v "}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProviderTest, LookupEnvTellsUnsetFromEmpty) {
  EXPECT_EQ(helpers::LookupEnv("QUERN_TEST_VARIABLE"), std::nullopt);
  SetEnv({{"QUERN_TEST_VARIABLE", ""}});
  EXPECT_EQ(helpers::LookupEnv("QUERN_TEST_VARIABLE"), std::optional<std::string>(""));
  // The entry is split at its first equals sign, so the value may contain further ones.
  SetEnv({{"QUERN_TEST_VARIABLE", "x=y"}});
  EXPECT_EQ(helpers::LookupEnv("QUERN_TEST_VARIABLE"), std::optional<std::string>("x=y"));
}

// The entry QUERN_TEST_VARIABLE=x=y is the variable QUERN_TEST_VARIABLE, and
// nothing else: not "QUERN_TEST_VARIABLE=x", nor a name cut at a NUL byte.
TEST_F(ProviderTest, LookupEnvFindsNoNameWithEqualsOrNul) {
  SetEnv({{"QUERN_TEST_VARIABLE", "x=y"}});
  // The explicit lengths keep the NUL bytes: the variable's name has 19 characters, so 20 takes in
  // the NUL and 21 the z after it. Without them the string would end at the NUL and name the
  // variable that is set.
  for (const std::string& name :
       {std::string("QUERN_TEST_VARIABLE=x"), std::string("QUERN_TEST_VARIABLE\0z", 21),
        std::string("QUERN_TEST_VARIABLE\0", 20), std::string("=x"), std::string()}) {
    // PrintToString escapes the NUL, so a failure shows which name was tried.
    EXPECT_EQ(helpers::LookupEnv(name), std::nullopt) << testing::PrintToString(name);
    EXPECT_EQ(helpers::OptionalEnv(name), "") << testing::PrintToString(name);
  }
}

TEST(ConfigFromTest, NamesTheTypeOfAnythingElse) {
  struct Case {
    framework::Meta meta;
    std::string want;
  };
  // The type names expected are Go's: an empty Meta is "<nil>" and a std::string is "string".
  for (const Case& c : {Case{framework::Meta{}, R"(config was unexpected type "<nil>")"},
                        Case{framework::Meta(42), R"(config was unexpected type "int")"},
                        Case{framework::Meta(std::string("x")), R"(config was unexpected type "string")"},
                        Case{framework::Meta(true), R"(config was unexpected type "bool")"}}) {
    auto cfg = configFrom(c.meta);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error(), c.want);
  }
  auto url = support::ParseUrl("https://h:1/");
  ASSERT_TRUE(url.ok());
  framework::Meta meta(config{url.value()});
  auto cfg = configFrom(meta);
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg.value()->URL.Port(), "1");
}

// The text must arrive as the summary unchanged, with its inner quotes neither escaped nor
// stripped.
TEST(ErrorAsDiagnosticsTest, OneErrorWithSummaryOnly) {
  expectSingleError(errorAsDiagnostics("something failed: \"x\""), "something failed: \"x\"");
}

// The types with a page in the generated documentation, which CI holds to
// what the provider serves: the record of which types there are.
std::set<std::string> documented(const char* kind) {
  std::set<std::string> out;
  // A missing directory makes the iterator throw, so the test fails rather than comparing with an
  // empty set.
  for (const auto& page :
       std::filesystem::directory_iterator(std::filesystem::path(QUERN_SOURCE_DIR) / "docs" / kind)) {
    // A page's file name lacks the provider prefix, so agent.md stands for quern_agent; files with
    // other extensions are skipped.
    if (page.path().extension() == ".md") out.insert("quern_" + page.path().stem().string());
  }
  return out;
}

// Reduces a registry map to its names, as a set that compares directly with what documented
// returns.
template <typename Map>
std::set<std::string> keys(const Map& m) {
  std::set<std::string> out;
  for (const auto& [name, definition] : m) out.insert(name);
  return out;
}

TEST(RegistryTest, ExactlyTheDocumentedTypes) {
  framework::Provider p = New();
  EXPECT_EQ(keys(p.data_sources), documented("data-sources"));
  EXPECT_EQ(keys(p.resources), documented("resources"));
  // Two empty sets would be equal, so this keeps the comparisons above from passing with nothing
  // registered and nothing documented.
  EXPECT_FALSE(p.data_sources.empty() || p.resources.empty());
}

TEST(RegistryTest, NamesAreCaseSensitive) {
  framework::Provider p = New();
  // The last name differs only by a trailing space, so lookup must not trim either.
  for (const char* name : {"QUERN_AGENT", "Quern_agent", "quern_Agent", "quern_agent "}) {
    EXPECT_EQ(p.resources.count(name), 0u) << name;
  }
  for (const char* name : {"Quern_workspace", "QUERN_WORKSPACE", "quern_workspacE"}) {
    EXPECT_EQ(p.data_sources.count(name), 0u) << name;
  }
}

TEST(RegistryTest, EveryTypeHasItsFunctions) {
  framework::Provider p = New();
  for (const auto& [name, definition] : p.resources) EXPECT_TRUE(definition.create) << name;
  for (const auto& [name, definition] : p.data_sources) EXPECT_TRUE(definition.read) << name;
}

// What each type serves is checked against the generated pages by the e2e
// suite; here, that Terraform would load every schema at all.
TEST(RegistryTest, TerraformWouldLoadEverySchema) {
  framework::Provider p = New();
  for (const auto& [name, definition] : p.resources) {
    EXPECT_THAT(framework::CheckProtocolSchema(framework::ToProtocolSchema(definition.schema, true)),
                IsEmpty())
        << name;
  }
  for (const auto& [name, definition] : p.data_sources) {
    EXPECT_THAT(framework::CheckProtocolSchema(framework::ToProtocolSchema(definition.schema, true)),
                IsEmpty())
        << name;
  }
  // The provider's own schema is in neither map, so it needs a check of its own.
  EXPECT_THAT(framework::CheckProtocolSchema(framework::ToProtocolSchema(p.schema, false)), IsEmpty());
}

}  // namespace
}  // namespace provider
