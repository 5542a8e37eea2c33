/*
 * Checks the parameter data source from variable name to final values. The read tests describe a
 * configuration with Config, which configValue turns into a complete typed object; read() then
 * validates it, runs the data source and returns both sets of diagnostics with the values. User
 * and previous values reach the read through environment variables named after a digest of the
 * parameter name, so they have to be set before read() is called. The last two tests bypass read()
 * to give fixValidationResourceData and the decoder shapes that it would not produce.
 */
#include "provider/parameter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "framework/resource.h"
#include "framework/schema.h"
#include "provider/context_test_support.h"
#include "provider/definitions.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;

using Attributes = std::map<std::string, Value>;

// A configuration as Terraform sends it: every attribute present, null
// where the template writes nothing, unwritten blocks as empty lists.
struct Config {
  // Written attributes only; configValue sets option and validation itself, replacing entries
  // given here under those names.
  Attributes attributes = {};
  std::vector<Attributes> options = {};
  // nullopt means no validation block, whereas an empty map means a block with nothing written in
  // it.
  std::optional<Attributes> validation = {};
};

// Walks the type, not the given map, so each attribute is present and an omitted one gets a null
// of its own type. A name that the type does not know is dropped without an error, so a misspelt
// attribute in a table row shows up as one left unwritten.
Value object(const Type& type, const Attributes& given) {
  Attributes all;
  for (const auto& [name, t] : type.attributes()) {
    auto it = given.find(name);
    all[name] = it != given.end() ? it->second : Value::Null(t);
  }
  return Value::Object(type, std::move(all));
}

Value configValue(const framework::Block& block, const Config& c) {
  const Type type = framework::ImpliedType(block);
  Attributes given = c.attributes;
  const Type& option_type = type.attributes().at("option").element();
  std::vector<Value> options;
  for (const Attributes& o : c.options) options.push_back(object(option_type, o));
  given["option"] = Value::List(option_type, std::move(options));
  const Type& validation_type = type.attributes().at("validation").element();
  std::vector<Value> validation;
  if (c.validation) validation.push_back(object(validation_type, *c.validation));
  given["validation"] = Value::List(validation_type, std::move(validation));
  return object(type, given);
}

// The read is run even after failed validation, so a test has to check the set of diagnostics it
// cares about; values is filled in either case.
struct Read {
  framework::Diagnostics validation;  // of the configuration, before the read
  framework::Diagnostics diagnostics;
  Value values;
};

// Validates the configuration and reads it, the way the framework serves a
// data source read.
Read read(const Config& c) {
  const framework::DataSource ds = parameterDataSource();
  const framework::Block block = framework::WithId(ds.schema.block);
  const Value config = configValue(block, c);
  Read out;
  out.validation = framework::ValidateConfig(block, config);
  // The configuration goes in twice, once with the static defaults filled in and once as written,
  // so that written entries can still be told from defaulted ones.
  framework::ResourceData data(block, framework::WithStaticDefaults(block, config), config,
                               Value::Null(config.type()));
  out.diagnostics = ds.read(data, framework::Meta{});
  out.values = data.values();
  return out;
}

Value S(std::string s) { return Value::String(std::move(s)); }
Value I(int64_t i) { return Value::Int(i); }
Value B(bool b) { return Value::Bool(b); }

// Joins every diagnostic into one line for failure messages; an empty list gives an empty string,
// so it can be streamed without a check.
std::string describe(const framework::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) out += "[" + d.summary + " | " + d.detail + " | " + d.path.DottedKey() + "] ";
  return out;
}

// Both variables carry the same digest behind different prefixes. It depends on the exact name, so
// Region and region lead to unrelated variables, and an empty or non-ASCII name gets an ordinary
// digest as well.
TEST(ParameterVariableTest, NamesDeriveFromTheNameDigest) {
  struct Case {
    std::string name;
    std::string digest;
  };
  for (const Case& c : {
           Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           Case{"r\xC3\xA9gion", "923fc2d212d07b7c0534c4f8189f1d54deb0987c6afee02fd576b23305997afd"},
           Case{"Region", "d3a008ef1335692d9d045175ba9ea1dcd39ae48da9e2043a9baabad6c3818c28"},
           Case{"region", "c697d2981bf416569a16cfbcdec1542b5398f3cc77d2b905819aa99c46ecf6f6"},
       }) {
    EXPECT_EQ(ParameterEnvironmentVariable(c.name), "QUERN_PARAMETER_" + c.digest);
    EXPECT_EQ(ParameterEnvironmentVariablePrevious(c.name), "QUERN_PARAMETER_PREVIOUS_" + c.digest);
  }
  // The prefix has 16 characters and the digest 64 hex digits, which makes 80; the longer prefix
  // for previous values has 25, which makes 89.
  EXPECT_EQ(ParameterEnvironmentVariable("x").size(), 80u);
  EXPECT_EQ(ParameterEnvironmentVariablePrevious("x").size(), 89u);
}

class ParameterReadTest : public testing_support::QuernEnvTest {
 protected:
  // Computes the variable from the parameter name; the last argument 1 lets a new value replace
  // one already set.
  static void SetUser(const std::string& name, const std::string& value) {
    setenv(ParameterEnvironmentVariable(name).c_str(), value.c_str(), 1);
  }
  static void SetPrevious(const std::string& name, const std::string& value) {
    setenv(ParameterEnvironmentVariablePrevious(name).c_str(), value.c_str(), 1);
  }
};

// One row of the read table. An empty summary marks a success row, which compares value, optional
// and form_type; otherwise summary, detail and path of the single diagnostic are compared. Fields
// of the other group are not looked at.
struct ReadCase {
  // Becomes part of the test's name through readName, so it must be unique and made of letters,
  // digits or underscores.
  std::string name = {};
  Config config = {};
  // nullopt leaves the variable unset, while an empty string sets it. The difference counts: an
  // empty user value beats the default d, and for a number it is checked and refused instead of
  // falling back to the default 3.
  std::optional<std::string> user = {};
  // With monotonic set to increasing and a previous value of 5, a user value of 6 passes and 4
  // fails, although both lie between min 1 and max 10.
  std::optional<std::string> previous = {};
  // On success:
  std::string value = {};
  // True in the success rows that write a default, an empty one included; the default's content
  // plays no part.
  bool optional = false;
  std::string form_type = {};
  // On failure, the one diagnostic:
  std::string summary = {};
  // Also covers error texts with placeholders: min 1, max 10 and value 0 turn "{min} to {max}, not
  // {value}" into "1 to 10, not 0".
  std::string detail = {};
  // Names the attribute at fault, default or form_type. It stays empty for a bad user value,
  // because that does not come from an attribute of the configuration.
  std::string path = {};
};

// GoogleTest finds this by its name and signature and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from a test class, so the parameter is mixed in with
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class ParameterReadTableTest : public ParameterReadTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ParameterReadTableTest, Reads) {
  const ReadCase& c = GetParam();
  // The variables depend on the parameter's name, so every row must write one: at() throws without
  // it.
  const std::string name(c.config.attributes.at("name").as_string());
  if (c.user) SetUser(name, *c.user);
  if (c.previous) SetPrevious(name, *c.previous);
  Read r = read(c.config);
  // Every row, failing ones included, must pass configuration validation, so the diagnostics
  // compared below come from the read itself.
  EXPECT_TRUE(r.validation.empty()) << describe(r.validation);
  if (c.summary.empty()) {
    ASSERT_TRUE(r.diagnostics.empty()) << describe(r.diagnostics);
    EXPECT_EQ(framework::Lookup(r.values, "value"), S(c.value));
    EXPECT_EQ(framework::Lookup(r.values, "optional"), B(c.optional));
    EXPECT_EQ(framework::Lookup(r.values, "form_type"), S(c.form_type));
  } else {
    // Exactly one, so a row that breaks two rules also fixes their order: FormTypeNotAllowed
    // repeats the option name yes, and EphemeralImmutableNoDefault lacks a default as well, yet
    // only the first problem is reported.
    ASSERT_EQ(r.diagnostics.size(), 1u) << describe(r.diagnostics);
    const framework::Diagnostic& d = r.diagnostics.front();
    EXPECT_EQ(d.severity, framework::Severity::Error);
    EXPECT_EQ(d.summary, c.summary);
    EXPECT_EQ(d.detail, c.detail);
    EXPECT_EQ(d.path.DottedKey(), c.path);
  }
}

std::string readName(const testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

Attributes opt(std::string name, std::string value) {
  return {{"name", S(std::move(name))}, {"value", S(std::move(value))}};
}

// The rows settle which value wins: the user's over the default, and an empty string when neither
// is there, even for a number with options 1 and 2. An absent value is not checked against the
// type, while an empty user value is. MultiSelect shows that a selection may repeat an option, as
// ["b","b"] comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterReadTableTest,
    testing::Values(
        ReadCase{.name = "NothingSet", .config = {{{"name", S("p")}}}, .value = "", .form_type = "input"},
        ReadCase{.name = "NothingSetWithOptions",
                 .config = {{{"name", S("p")}, {"type", S("number")}}, {opt("a", "1"), opt("b", "2")}},
                 .value = "",
                 .form_type = "radio"},
        ReadCase{.name = "EmptyDefault",
                 .config = {{{"name", S("p")}, {"default", S("")}}},
                 .value = "",
                 .optional = true,
                 .form_type = "input"},
        ReadCase{.name = "Default",
                 .config = {{{"name", S("p")}, {"default", S("d")}, {"form_type", S("textarea")}}},
                 .value = "d",
                 .optional = true,
                 .form_type = "textarea"},
        ReadCase{.name = "UserValue",
                 .config = {{{"name", S("p")}, {"default", S("d")}}},
                 .user = "u",
                 .value = "u",
                 .optional = true,
                 .form_type = "input"},
        ReadCase{.name = "EmptyUserValueWins",
                 .config = {{{"name", S("p")}, {"default", S("d")}}},
                 .user = "",
                 .value = "",
                 .optional = true,
                 .form_type = "input"},
        ReadCase{.name = "EmptyUserValueIsChecked",
                 .config = {{{"name", S("p")}, {"type", S("number")}, {"default", S("3")}}},
                 .user = "",
                 .summary = "Parameter value is not of type \"number\"",
                 .detail = "\"\" is not a number"},
        ReadCase{.name = "PreviousValueAllowsIncrease",
                 .config = {{{"name", S("size")}, {"type", S("number")}, {"form_type", S("slider")}},
                            {},
                            Attributes{{"min", I(1)}, {"max", I(10)}, {"monotonic", S("increasing")}}},
                 .user = "6",
                 .previous = "5",
                 .value = "6",
                 .form_type = "slider"},
        ReadCase{.name = "PreviousValueBlocksDecrease",
                 .config = {{{"name", S("size")}, {"type", S("number")}},
                            {},
                            Attributes{{"min", I(1)}, {"max", I(10)}, {"monotonic", S("increasing")}}},
                 .user = "4",
                 .previous = "5",
                 .summary = "Invalid parameter value according to 'validation' block",
                 .detail = "parameter value '4' must be equal or greater than previous value: 5"},
        ReadCase{.name = "FailingDefault",
                 .config = {{{"name", S("size")}, {"type", S("number")}, {"default", S("0")}},
                            {},
                            Attributes{
                                {"min", I(1)}, {"max", I(10)}, {"error", S("{min} to {max}, not {value}")}}},
                 .summary = "Invalid parameter default value according to 'validation' block",
                 .detail = "1 to 10, not 0",
                 .path = "default"},
        ReadCase{.name = "DefaultNotAnOption",
                 .config = {{{"name", S("region")}, {"default", S("mars")}}, {opt("Earth", "earth")}},
                 .summary = "Default value must be a valid option",
                 .detail = "the value \"mars\" must be defined as one of options",
                 .path = "default"},
        // the checks read each option's texts from the decoded records
        ReadCase{.name = "RepeatedOptionName",
                 .config = {{{"name", S("p")}}, {opt("a", "1"), opt("b", "2"), opt("a", "3")}},
                 .summary = "Option names must be unique.",
                 .detail = "multiple options found with the same name \"a\""},
        ReadCase{.name = "RepeatedOptionValue",
                 .config = {{{"name", S("p")}}, {opt("a", "1"), opt("b", "2"), opt("c", "2")}},
                 .summary = "Option values must be unique.",
                 .detail = "multiple options found with the same value \"2\""},
        // an unwritten bound decodes as 0, only the disabled flag tells it apart
        ReadCase{.name = "UnwrittenMaxIsNoBound",
                 .config = {{{"name", S("n")}, {"type", S("number")}}, {}, Attributes{{"min", I(0)}}},
                 .user = "1000000",
                 .value = "1000000",
                 .form_type = "input"},
        ReadCase{.name = "WrittenZeroMinIsABound",
                 .config = {{{"name", S("n")}, {"type", S("number")}}, {}, Attributes{{"min", I(0)}}},
                 .user = "-1",
                 .summary = "Invalid parameter value according to 'validation' block",
                 .detail = "value -1 is less than the minimum 0"},
        ReadCase{.name = "MinOnString",
                 .config = {{{"name", S("s")}}, {}, Attributes{{"min", I(0)}}},
                 .user = "x",
                 .summary = "Invalid parameter value according to 'validation' block",
                 .detail = "a min cannot be specified for a string type"},
        ReadCase{.name = "Regex",
                 .config = {{{"name", S("s")}},
                            {},
                            Attributes{{"regex", S("^[a-z]+$")}, {"error", S("lower case")}}},
                 .user = "Abc",
                 .summary = "Invalid parameter value according to 'validation' block",
                 .detail = "lower case (value \"Abc\" does not match \"^[a-z]+$\")"},
        ReadCase{
            .name = "MultiSelect",
            .config = {{{"name", S("tags")}, {"type", S("list(string)")}, {"form_type", S("multi-select")}},
                       {opt("A", "a"), opt("B", "b")}},
            .user = "[\"b\",\"b\"]",
            .value = "[\"b\",\"b\"]",
            .form_type = "multi-select"},
        ReadCase{
            .name = "FormTypeNotAllowed",
            .config = {{{"name", S("b")}, {"type", S("bool")}, {"form_type", S("checkbox")}},
                       {opt("yes", "true"), opt("yes", "false")}},
            .summary = "Invalid form_type for parameter",
            .detail =
                "\"form_type\" attribute=\"checkbox\" is not supported for \"type\"=\"bool\" when options "
                "exist, choose one of [radio dropdown]",
            .path = "form_type"},
        ReadCase{
            .name = "FormTypeError",
            .config = {{{"name", S("b")}, {"form_type", S("error")}}},
            .summary = "Invalid form_type for parameter",
            .detail =
                "\"form_type\" attribute=\"error\" is not supported for \"type\"=\"string\", choose one of "
                "[input textarea]",
            .path = "form_type"},
        ReadCase{.name = "EphemeralImmutable",
                 .config = {{{"name", S("e")}, {"ephemeral", B(true)}, {"default", S("x")}}},
                 .summary = "parameter can't be immutable and ephemeral"},
        ReadCase{.name = "EphemeralImmutableNoDefault",
                 .config = {{{"name", S("e")}, {"ephemeral", B(true)}}},
                 .summary = "parameter can't be immutable and ephemeral"},
        ReadCase{.name = "EphemeralWithoutDefault",
                 .config = {{{"name", S("e")}, {"ephemeral", B(true)}, {"mutable", B(true)}}},
                 .summary = "ephemeral parameter requires the default property"},
        ReadCase{
            .name = "EphemeralWithEmptyDefault",
            .config = {{{"name", S("e")}, {"ephemeral", B(true)}, {"mutable", B(true)}, {"default", S("")}}},
            .value = "",
            .optional = true,
            .form_type = "input"}),
    readName);

// Each disabled flag is the opposite of whether its bound was written: with only min 0 given,
// min_disabled is false and max_disabled true. A written 0 is thus kept apart from no bound, and
// without a block the validation list stays empty.
TEST_F(ParameterReadTest, DisabledFlagsFollowTheWrittenBounds) {
  struct Case {
    std::optional<Attributes> validation;
    std::vector<Value> expected;  // the result's validation list
  };
  const Type rule =
      framework::ImpliedType(parameterDataSource().schema.block).attributes().at("validation").element();
  // Attributes not named here, such as regex and monotonic, are added as nulls by object().
  auto expectRule = [&](Value min, bool min_disabled, Value max, bool max_disabled, Value error) {
    return object(rule, {{"min", min},
                         {"min_disabled", B(min_disabled)},
                         {"max", max},
                         {"max_disabled", B(max_disabled)},
                         {"error", error}});
  };
  const Value no_int = Value::Null(Type::Number());
  const Value no_text = Value::Null(Type::String());
  for (const Case& c : {
           Case{Attributes{{"min", I(0)}}, {expectRule(I(0), false, no_int, true, no_text)}},
           Case{Attributes{{"max", I(0)}}, {expectRule(no_int, true, I(0), false, no_text)}},
           Case{Attributes{{"min", I(-2)}, {"max", I(7)}}, {expectRule(I(-2), false, I(7), false, no_text)}},
           Case{Attributes{{"error", S("E")}}, {expectRule(no_int, true, no_int, true, S("E"))}},
           Case{std::nullopt, {}},
       }) {
    // 0 meets the bounds of every row (at least 0, at most 0, between -2 and 7), so the reads
    // succeed and the flags can be compared.
    SetUser("n", "0");
    Config config{{{"name", S("n")}, {"type", S("number")}}, {}, c.validation};
    Read r = read(config);
    ASSERT_TRUE(r.diagnostics.empty()) << describe(r.diagnostics);
    EXPECT_EQ(framework::Lookup(r.values, "validation"), Value::List(rule, c.expected));
  }
}

TEST_F(ParameterReadTest, IdentifierIsFreshOnEveryRead) {
  Config config{{{"name", S("p")}}};
  Read first = read(config);
  Read second = read(config);
  const std::string a(framework::Lookup(first.values, "id").as_string());
  const std::string b(framework::Lookup(second.values, "id").as_string());
  EXPECT_TRUE(support::ParseUuid(a).ok()) << a;
  // 32 hex digits and four hyphens, which fixes the long form of the identifier.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
}

// A value set for Region reaches that parameter on each read and is not used up by the first,
// while region, which has a digest of its own, still falls back to its default d.
TEST_F(ParameterReadTest, VariablesAreFoundByExactName) {
  const std::string upper = "QUERN_PARAMETER_D3A008EF1335692D9D045175BA9EA1DCD39AE48DA9E2043A9BABAD6C3818C28";
  setenv(upper.c_str(), "wrong", 1);
  Config region{{{"name", S("Region")}, {"default", S("d")}}};
  EXPECT_EQ(framework::Lookup(read(region).values, "value"), S("d"));

  // Same name, same variable; another spelling of the name reads another.
  SetUser("Region", "chosen");
  EXPECT_EQ(framework::Lookup(read(region).values, "value"), S("chosen"));
  EXPECT_EQ(framework::Lookup(read(region).values, "value"), S("chosen"));
  Config lower{{{"name", S("region")}, {"default", S("d")}}};
  EXPECT_EQ(framework::Lookup(read(lower).values, "value"), S("d"));
}

// Looks at the diagnostics of ValidateConfig alone. Matching is case-sensitive, so Radio is
// refused, whereas error passes this stage and is refused later by the read, as FormTypeError
// shows. A conflict is reported on regex, whichever of min, max and monotonic stands beside it.
TEST_F(ParameterReadTest, ConfigurationChecksRunBeforeTheRead) {
  struct Case {
    Config config;
    std::string summary;
    std::string detail;
    std::string path;
  };
  for (const Case& c : {
           Case{{{{"name", S("p")}, {"type", S("map")}}},
                "expected type to be one of [\"string\" \"number\" \"bool\" \"list(string)\"], got map",
                "",
                "type"},
           Case{{{{"name", S("p")}, {"form_type", S("Radio")}}},
                "expected form_type to be one of [\"radio\" \"slider\" \"input\" \"dropdown\" \"checkbox\" "
                "\"switch\" "
                "\"multi-select\" \"tag-select\" \"textarea\" \"error\"], got Radio",
                "",
                "form_type"},
           Case{{{{"name", S("p")}}, {}, Attributes{{"regex", S("x")}, {"monotonic", S("increasing")}}},
                "Conflicting configuration arguments",
                "\"validation.0.regex\": conflicts with validation.0.monotonic",
                "validation.0.regex"},
           Case{{{{"name", S("p")}}, {}, Attributes{{"regex", S("x")}, {"min", I(1)}}},
                "Conflicting configuration arguments",
                "\"validation.0.regex\": conflicts with validation.0.min",
                "validation.0.regex"},
           Case{{{{"name", S("p")}}, {}, Attributes{{"regex", S("x")}, {"max", I(1)}}},
                "Conflicting configuration arguments",
                "\"validation.0.regex\": conflicts with validation.0.max",
                "validation.0.regex"},
           Case{{{{"name", S("p")}, {"icon", S(":bad")}}},
                "parse \":bad\": missing protocol scheme",
                "",
                "icon"},
       }) {
    Read r = read(c.config);
    ASSERT_EQ(r.validation.size(), 1u) << describe(r.validation);
    const framework::Diagnostic& d = r.validation.front();
    EXPECT_EQ(d.severity, framework::Severity::Error);
    EXPECT_EQ(d.summary, c.summary);
    EXPECT_EQ(d.detail, c.detail);
    EXPECT_EQ(d.path.DottedKey(), c.path);
  }
}

// fixValidationResourceData takes the configuration as written and the decoded validation value.
// Its guards apply only if the raw side holds a rule; otherwise the decoded value passes through
// untouched.
TEST(FixValidationTest, GuardsTheDecodedShape) {
  const Type rule = Type::Object({{"min", Type::Number()}, {"min_disabled", Type::Bool()}});
  // One written rule, with min 1 and its flag still null, so the calls that use it get as far as
  // inspecting the decoded value.
  const Value raw = Value::Object(
      {{"validation",
        Value::List(rule,
                    {Value::Object(rule, {{"min", I(1)}, {"min_disabled", Value::Null(Type::Bool())}})})}});
  auto notList = fixValidationResourceData(raw, S("x"));
  ASSERT_FALSE(notList.ok());
  EXPECT_EQ(notList.error(), "validation should be an array");

  auto notRecord = fixValidationResourceData(raw, Value::List(Type::String(), {S("x")}));
  ASSERT_FALSE(notRecord.ok());
  EXPECT_EQ(notRecord.error(), "validation rule should be a map");

  // Nothing written in the raw configuration: the decoded value is kept as it is.
  const Value odd = S("kept");
  for (const Value& nothing :
       {Value::Object({{"validation", Value::List(rule, {})}}), Value::Object({}), Value()}) {
    auto kept = fixValidationResourceData(nothing, odd);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value(), odd);
  }
  // One raw rule but no decoded one: there is nothing to adjust, and the empty list comes back
  // instead of an error.
  auto empty = fixValidationResourceData(raw, Value::List(rule, {}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), Value::List(rule, {}));
}

// Calls the data source directly with a text in order, which the decoder has to refuse with a
// single error that names the attribute in its summary and leaves the path empty.
TEST_F(ParameterReadTest, ForeignValuesFailToDecode) {
  const framework::DataSource ds = parameterDataSource();
  const framework::Block block = framework::WithId(ds.schema.block);
  Value config = configValue(block, Config{{{"name", S("p")}}});
  Attributes entries = config.entries();
  entries["order"] = S("first");
  // No type is given, so the object takes the string as it is, where the decoder expects something
  // else for order.
  const Value values = Value::Object(std::move(entries));
  framework::ResourceData data(block, values, values, Value());
  framework::Diagnostics diags = ds.read(data, framework::Meta{});
  ASSERT_EQ(diags.size(), 1u) << describe(diags);
  EXPECT_EQ(diags[0].summary, "decode parameter: order: unexpected string value \"first\"");
  EXPECT_EQ(diags[0].detail, "");
  EXPECT_TRUE(diags[0].path.empty());
}

}  // namespace
}  // namespace provider
