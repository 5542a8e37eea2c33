// quern_parameter: one template parameter, checked against its declaration
// and resolved to the value the user chose.
#include "provider/parameter.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/resource.h"
#include "framework/typed_reader.h"
#include "framework/validators.h"
#include "provider/definitions.h"
#include "provider/helpers/env.h"
#include "provider/helpers/validate_url.h"
#include "provider/provider.h"
#include "support/goformat.h"
#include "support/sha256.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;

// Faults gather in the one reader and are looked at once, at the end, so a half-filled record
// never leaves this function. The options hold views, not copies: the result must not outlive the
// data it was read from, nor be used after "option" there is replaced.
support::Result<Parameter> decodeParameter(const framework::ResourceData& data) {
  framework::TypedReader d;
  Parameter p;
  p.Name = d.String(data.Get("name"), "name");
  p.DisplayName = d.String(data.Get("display_name"), "display_name");
  p.Description = d.String(data.Get("description"), "description");
  p.Type = d.String(data.Get("type"), "type");
  p.FormType = d.String(data.Get("form_type"), "form_type");
  p.Mutable = d.Bool(data.Get("mutable"), "mutable");
  // Whether a default is set at all follows the configuration as written:
  // the empty text counts as set.
  const Value* raw_default = data.RawConfig().get("default");
  // No default written leaves p.Default without a value. A default that is still unknown is not
  // null, so it counts as set.
  if (raw_default && !raw_default->is_null()) p.Default = d.String(data.Get("default"), "default");
  p.Icon = d.String(data.Get("icon"), "icon");
  // The options' texts are viewed where `data` holds them. Each field is
  // read by its place, in the order of the record's attributes; the
  // description and the icon for their faults alone.
  const Value option_list = data.Get("option");
  // The list is kept in a named local because the reference to its records may point into it.
  const std::vector<Value>& options = d.Records(option_list, "option");
  if (!options.empty()) {
    // Attribute places are the same for every option of the list, so they are looked up once here
    // instead of by name for each option.
    const Type& record = option_list.type().element();
    struct Field {
      size_t at;
      std::string_view label;
      std::string_view provider::Option::*text;  // where it goes, if anywhere
    };
    const Field fields[] = {
        {record.attribute_index("description"), "option.description", nullptr},
        {record.attribute_index("icon"), "option.icon", nullptr},
        {record.attribute_index("name"), "option.name", &provider::Option::Name},
        {record.attribute_index("value"), "option.value", &provider::Option::Value},
    };
    p.Option.reserve(options.size());
    for (const Value& o : options) {
      const framework::Entries& entries = o.entries();
      provider::Option option;
      for (const Field& f : fields) {
        // A place at or past the number of entries is skipped, and the option's field keeps its
        // initial empty text.
        if (f.at >= entries.size()) continue;
        const std::string_view text = d.StringView(entries.value_at(f.at), f.label);
        // description and icon carry a null member pointer: reading them lets the reader note a
        // wrong type, but nothing is stored. Following a null member pointer would be undefined,
        // hence the test.
        if (f.text) option.*f.text = text;
      }
      p.Option.push_back(option);
    }
  }
  // Held in a local for the whole loop: a temporary passed to Records inside the loop header could
  // be destroyed before the first pass.
  const Value validation_list = data.Get("validation");
  for (const Value& v : d.Records(validation_list, "validation")) {
    provider::Validation rule;
    rule.Min = d.Int(framework::TypedReader::Field(v, "min"), "validation.min");
    // Min is a bare number and cannot tell a missing min from a written 0; this flag can. It is
    // right only after fixValidationResourceData has run and its result was stored in data.
    rule.MinDisabled = d.Bool(framework::TypedReader::Field(v, "min_disabled"), "validation.min_disabled");
    rule.Max = d.Int(framework::TypedReader::Field(v, "max"), "validation.max");
    rule.MaxDisabled = d.Bool(framework::TypedReader::Field(v, "max_disabled"), "validation.max_disabled");
    rule.Monotonic = d.String(framework::TypedReader::Field(v, "monotonic"), "validation.monotonic");
    rule.Regex = d.String(framework::TypedReader::Field(v, "regex"), "validation.regex");
    rule.Error = d.String(framework::TypedReader::Field(v, "error"), "validation.error");
    p.Validation.push_back(std::move(rule));
  }
  // Derived from the default, not read from the "optional" attribute, which is computed and which
  // readParameter fills from this field.
  p.Optional = p.Default.has_value();
  p.Order = d.Int(data.Get("order"), "order");
  p.Ephemeral = d.Bool(data.Get("ephemeral"), "ephemeral");
  // The single point where faults of all the reads above surface; a read added below it would go
  // unchecked.
  if (d.error()) return support::Result<Parameter>::Error(*d.error());
  return p;
}

// The steps depend on their order: repair the validation flags, decode, check the flags against
// each other, fetch the input, validate it, then store the result. A failure returns at once, and
// "value" is set only after the input has passed.
framework::Diagnostics readParameter(framework::ResourceData& data, const framework::Meta&) {
  data.SetId(support::NewUuid());

  // Must come before decoding, because decodeParameter takes min_disabled and max_disabled from
  // data.
  support::Result<Value> validation = fixValidationResourceData(data.RawConfig(), data.Get("validation"));
  if (!validation.ok()) return errorAsDiagnostics(validation.error());
  if (auto err = data.Set("validation", validation.value())) return errorAsDiagnostics(*err);

  support::Result<Parameter> decoded = decodeParameter(data);
  if (!decoded.ok()) return errorAsDiagnostics("decode parameter: " + decoded.error());
  Parameter& parameter = decoded.value();
  if (auto err = data.Set("optional", Value::Bool(parameter.Optional))) return errorAsDiagnostics(*err);

  // An ephemeral value is forgotten between builds, so it cannot also be fixed for good. As
  // mutable defaults to false, writing ephemeral = true alone already fails here.
  if (parameter.Ephemeral && !parameter.Mutable) {
    return errorAsDiagnostics("parameter can't be immutable and ephemeral");
  }
  // A build that gets no input must have something to fall back on. Optional is true exactly when
  // a default is set, an empty one included.
  if (parameter.Ephemeral && !parameter.Optional) {
    return errorAsDiagnostics("ephemeral parameter requires the default property");
  }

  // A variable that exists but is empty is a value; only an absent one falls
  // back to the default.
  const std::optional<std::string> input = helpers::LookupEnv(ParameterEnvironmentVariable(parameter.Name));
  // Stays nullopt when the variable is absent, so having no earlier value is kept apart from an
  // earlier value that was empty.
  const std::optional<std::string> previous =
      helpers::LookupEnv(ParameterEnvironmentVariablePrevious(parameter.Name));

  auto [value, diags] = parameter.ValidateInput(input, previous);
  // The explicit move is needed: diags is a structured binding, and a return statement does not
  // move from one by itself.
  if (framework::HasError(diags)) return std::move(diags);

  if (auto err = data.Set("value", Value::String(value))) return errorAsDiagnostics(*err);
  // Written after ValidateInput, the only step that works on the whole parameter after decoding,
  // so a control it settled on is what gets stored and not the text first read.
  if (auto err = data.Set("form_type", Value::String(parameter.FormType))) return errorAsDiagnostics(*err);
  return {};
}

}  // namespace

// Hashing turns a name with spaces, '=' or any other character into 64 hex digits, so LookupEnv
// never refuses the result; with the 16-character prefix it is 80 characters long. The hash covers
// the exact bytes: "Region" and "region" lead to different variables.
std::string ParameterEnvironmentVariable(std::string_view name) {
  return "QUERN_PARAMETER_" + support::Sha256Hex(name);
}

// This cannot clash with a current-value variable: there the prefix is followed by hex digits, and
// "PREVIOUS_" is not made of those.
std::string ParameterEnvironmentVariablePrevious(std::string_view name) {
  return "QUERN_PARAMETER_PREVIOUS_" + support::Sha256Hex(name);
}

// Works out from the configuration as written which bounds the user left out, and returns a copy
// of the rule with that recorded. A block with only min = 0 gives min_disabled false and
// max_disabled true. The arguments are not changed; the caller has to store the result.
support::Result<Value> fixValidationResourceData(const Value& raw_config, const Value& validation) {
  const Value* raw = raw_config.get("validation");
  // With no validation block written there is nothing to record, so the value goes back untouched,
  // before its type is even checked. The tests run in this order because elements may be asked for
  // only when the value exists and is known.
  if (raw == nullptr || !raw->is_known() || raw->elements().empty()) return validation;
  const Value& raw_block = raw->elements().front();

  if (!validation.is_known() || validation.type().kind() != Type::Kind::List) {
    return support::Result<Value>::Error("validation should be an array");
  }
  // front() on an empty list is undefined, so this must come first.
  if (validation.elements().empty()) return validation;
  const Value& first = validation.elements().front();
  if (!first.is_known() || first.type().kind() != Type::Kind::Object) {
    return support::Result<Value>::Error("validation rule should be a map");
  }

  // A bound that is absent and one explicitly written as null count alike. A bound that is still
  // unknown is not null, so it counts as written and stays enabled.
  auto isNull = [&raw_block](std::string_view name) {
    const Value* v = raw_block.get(name);
    return v == nullptr || v->is_null();
  };
  // The entries are copied because the source is const. insert_or_assign matters below: the schema
  // declares both flags, so they may already be present, and a plain insert would keep the old
  // value.
  std::map<std::string, Value> entries = first.entries();
  entries.insert_or_assign("min_disabled", Value::Bool(isNull("min")));
  entries.insert_or_assign("max_disabled", Value::Bool(isNull("max")));
  std::vector<Value> elements = validation.elements();
  // Only the first rule is replaced, and it keeps its object type; the schema allows one
  // validation block at most.
  elements.front() = Value::Object(first.type(), std::move(entries));
  return Value::List(validation.type().element(), std::move(elements));
}

framework::DataSource parameterDataSource() {
  constexpr auto kRequired = framework::Presence::Required;
  constexpr auto kOptional = framework::Presence::Optional;
  constexpr auto kComputed = framework::Presence::Computed;
  const Type kString = Type::String();
  // No upper limit on the number of options is set here, unlike the validation block below with
  // its max_items of 1.
  framework::NestedBlock option{
      .name = "option",
      .description = "A choice offered to the user, in declaration order.",
      .block = {.attributes = {
                    {.name = "name",
                     .type = kString,
                     .presence = kRequired,
                     .description = "The name of the choice shown in the interface."},
                    {.name = "description",
                     .type = kString,
                     .presence = kOptional,
                     .description = "What choosing it does."},
                    {.name = "value",
                     .type = kString,
                     .presence = kRequired,
                     .description = "The value the parameter takes when the choice is made."},
                    {.name = "icon",
                     .type = kString,
                     .presence = kOptional,
                     .description = "URL of an icon for the choice.",
                     .validator = helpers::URLValidator()},
                }}};
  // The regex conflicts are written as paths with index 0, which suits a block that may appear
  // only once. min_disabled and max_disabled are computed, so a template does not set them; the
  // read does.
  framework::NestedBlock validation{
      .name = "validation",
      .max_items = 1,
      .description = "The rule the value must follow.",
      .block = {
          .attributes = {
              {.name = "min",
               .type = Type::Number(),
               .presence = kOptional,
               .description = "The least allowed value of a number parameter, inclusive."},
              {.name = "min_disabled",
               .type = Type::Bool(),
               .presence = kComputed,
               .description = "Whether min is left unwritten."},
              {.name = "max",
               .type = Type::Number(),
               .presence = kOptional,
               .description = "The greatest allowed value of a number parameter, inclusive."},
              {.name = "max_disabled",
               .type = Type::Bool(),
               .presence = kComputed,
               .description = "Whether max is left unwritten."},
              {.name = "monotonic",
               .type = kString,
               .presence = kOptional,
               .description =
                   "\"increasing\" or \"decreasing\": how a number may change against the previous build."},
              {.name = "regex",
               .type = kString,
               .presence = kOptional,
               .description = "A pattern that a string value must match.",
               .conflicts_with = {"validation.0.min", "validation.0.max", "validation.0.monotonic"}},
              {.name = "error",
               .type = kString,
               .presence = kOptional,
               .description =
                   "The message shown when the value breaks the rule; {min}, {max} and {value} are "
                   "filled in for number rules."},
          }}};
  // Attributes with a default_value need no fallback in the code: type becomes "string", mutable
  // and ephemeral become false. form_type is both optional and computed, so that the read may fill
  // in a control the user did not name. styling is declared here but decodeParameter does not read
  // it.
  framework::Block b{
      .description =
          "Declares a parameter that the user sets before a workspace build, and resolves the value the "
          "user chose.",
      .attributes =
          {
              {.name = "name",
               .type = kString,
               .presence = kRequired,
               .description =
                   "The parameter's name; both environment variables that carry its value derive from it, "
                   "so renaming it asks the user for a new value."},
              {.name = "display_name",
               .type = kString,
               .presence = kOptional,
               .description = "The name shown in the interface."},
              {.name = "description",
               .type = kString,
               .presence = kOptional,
               .description = "What the parameter does."},
              {.name = "type",
               .type = kString,
               .presence = kOptional,
               .description = "The value's type: \"string\", \"number\", \"bool\" or \"list(string)\".",
               .default_value = Value::String("string"),
               .validator = framework::StringOneOf({"string", "number", "bool", "list(string)"})},
              {.name = "form_type",
               .type = kString,
               .presence = framework::Presence::OptionalComputed,
               .description =
                   "The control that presents the parameter. Left empty, the default control for the type "
                   "and the presence of options; the read writes back the control it resolved.",
               .validator =
                   framework::StringOneOf({"radio", "slider", "input", "dropdown", "checkbox", "switch",
                                           "multi-select", "tag-select", "textarea", "error"})},
              {.name = "default",
               .type = kString,
               .presence = kOptional,
               .description =
                   "The value used when the user supplies none. Setting it, even to the empty text, makes "
                   "the parameter optional."},
              {.name = "value",
               .type = kString,
               .presence = kComputed,
               .description = "The resolved value of the parameter."},
              {.name = "optional",
               .type = Type::Bool(),
               .presence = kComputed,
               .description = "Whether a default is set."},
              {.name = "mutable",
               .type = Type::Bool(),
               .presence = kOptional,
               .description = "Whether the value may change after the workspace was created.",
               .default_value = Value::Bool(false)},
              {.name = "ephemeral",
               .type = Type::Bool(),
               .presence = kOptional,
               .description = "Whether the value is forgotten between workspace builds; needs a default.",
               .default_value = Value::Bool(false)},
              {.name = "order",
               .type = Type::Number(),
               .presence = kOptional,
               .description =
                   "Position in the interface: lower orders come first, equal orders are sorted by name."},
              {.name = "icon",
               .type = kString,
               .presence = kOptional,
               .description =
                   "URL of an icon shown in the dashboard; the built-in icons live under /icon/ of the "
                   "deployment's access URL.",
               .validator = helpers::URLValidator()},
              {.name = "styling",
               .type = kString,
               .presence = kOptional,
               .description = "JSON with display hints for the interface; not checked here.",
               .default_value = Value::String("{}")},
          },
      .blocks = {std::move(option), std::move(validation)}};
  // option and validation were moved into b above, and b is moved here, so none of the three may
  // be used afterwards. The read is the only operation set, and it does all the work of resolving
  // the value.
  return {.schema = {.version = 1, .block = std::move(b)}, .read = readParameter};
}

}  // namespace provider
