/*
 * Compares rendered Markdown and literals with exact text, and runs CheckValidators on small
 * hand-built providers and then on the real one. fixture() feeds both page tests: as a resource
 * its whole text is compared, as a data source or provider only the parts that differ by kind.
 * providerWith() wraps a block in a provider with a single resource, so the expected problem texts
 * stay short and predictable.
 */
#include "reference.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/validators.h"
#include "pages.h"
#include "provider/provider.h"

namespace docgen {
namespace {

using framework::Attribute;
using framework::Block;
using framework::NestedBlock;
using framework::Type;
using framework::Value;

using framework::Presence;

// One of each thing the reference shows.
Block fixture() {
  // With min_items = 1 this block is listed under "Required:" of its parent and shows "Min: 1". No
  // maximum is set, so none is printed.
  NestedBlock inner{
      .name = "inner",
      .nesting = NestedBlock::Nesting::List,
      .min_items = 1,
      .description = "Inner part.",
      .block = {.attributes = {{.name = "cron",
                                .type = Type::String(),
                                .presence = Presence::Required,
                                .description = "When.",
                                .validator = {.check_diagnostics =
                                                  [](const Value&, const framework::AttributePath&) {
                                                    // The check reports nothing because rendering needs
                                                    // only the words. Setting check_diagnostics instead
                                                    // of check shows that the words of this form of
                                                    // validator reach the page too.
                                                    return framework::Diagnostics{};
                                                  },
                                              .words = "Five fields."}}}}};
  // Without a minimum the block counts as optional, and computed = true adds the sentence that the
  // provider fills it in. Holding inner gives a second level, which the anchor
  // nestedblock--outer--inner depends on.
  NestedBlock outer{.name = "outer",
                    .nesting = NestedBlock::Nesting::Set,
                    .max_items = 1,
                    .computed = true,
                    .description = "Outer part.",
                    .block = {.attributes = {{.name = "count",
                                              .type = Type::Number(),
                                              .presence = Presence::Optional,
                                              .description = "How many.",
                                              .default_value = Value::Int(3)}},
                              .blocks = {inner}}};
  // The attributes are deliberately out of alphabetical order: the page must sort them within each
  // list and place the block outer between old and share. The description of slug lacks a final
  // full stop, which the page has to add before the validator's words. The type of roles is a list
  // of objects, so it gets its own section although it is no block.
  return {
      .attributes =
          {
              {.name = "token",
               .type = Type::String(),
               .presence = Presence::Computed,
               .sensitive = true,
               .description = "Secret."},
              {.name = "slug",
               .type = Type::String(),
               .presence = Presence::Required,
               .description = "Name used in URLs",
               .validator =
                   framework::Described(framework::StringPattern("^[a-z]+$"), "Lower-case letters only.")},
              {.name = "share",
               .type = Type::String(),
               .presence = Presence::Optional,
               .description = "Who may open it.",
               .default_value = Value::String("${owner}"),
               .conflicts_with = {"command", "healthcheck"}},
              {.name = "app_id",
               .type = Type::String(),
               .presence = Presence::OptionalComputed,
               .description = "The app."},
              {.name = "old",
               .type = Type::Bool(),
               .presence = Presence::Optional,
               .deprecated = "Use slug."},
              {.name = "roles",
               .type = Type::List(Type::Object({{"name", Type::String()}, {"org_id", Type::String()}})),
               .presence = Presence::Computed,
               .description = "Roles."},
          },
      .blocks = {outer},
  };
}

// Nothing in the fixture mentions replacement, yet each configurable entry of a resource carries
// the note, nested ones included. The entries under Read-Only never do.
TEST(RenderReference, ResourcePageShowsFlagsDefaultsRulesAndNestedSections) {
  // The raw string starts right after its delimiter and ends with one newline, so blank lines and
  // the end of the page are compared as well. The default of share is "${owner}" and must appear
  // as "$${owner}", since a bare ${ would start a template in a configuration.
  const std::string expected = R"(## Schema

### Required

- `slug` (String) Name used in URLs. Lower-case letters only. Forces replacement.

### Optional

- `app_id` (String) The app. When not set, the provider computes it. Forces replacement.
- `old` (Boolean, Deprecated) **Deprecated**: Use slug. Forces replacement.
- `outer` (Block Set, Max: 1) Outer part. When not written, the provider fills it in. Forces replacement. (see [below for nested schema](#nestedblock--outer))
- `share` (String) Who may open it. Default: `"$${owner}"`. Conflicts with `command` and `healthcheck`. Forces replacement.

### Read-Only

- `roles` (List of Object) Roles. (see [below for nested schema](#nestedatt--roles))
- `token` (String, Sensitive) Secret.

<a id="nestedblock--outer"></a>
### Nested Schema for `outer`

Required:

- `inner` (Block List, Min: 1) Inner part. Forces replacement. (see [below for nested schema](#nestedblock--outer--inner))

Optional:

- `count` (Number) How many. Default: `3`. Forces replacement.

<a id="nestedblock--outer--inner"></a>
### Nested Schema for `outer.inner`

Required:

- `cron` (String) When. Five fields. Forces replacement.

<a id="nestedatt--roles"></a>
### Nested Schema for `roles`

Read-Only:

- `name` (String)
- `org_id` (String)
)";
  EXPECT_EQ(RenderReference(fixture(), Kind::Resource), expected);
}

TEST(RenderReference, DataSourcesAndTheProviderNeverForceReplacement) {
  for (Kind kind : {Kind::DataSource, Kind::Provider}) {
    const std::string text = RenderReference(fixture(), kind);
    // The page is streamed into the message, so a failure shows where the note turned up.
    EXPECT_EQ(text.find("Forces replacement"), std::string::npos) << text;
    // The newline straight after the words proves that the entry ends there, with no gap or
    // trailing space where the note would have been.
    EXPECT_NE(text.find("- `slug` (String) Name used in URLs. Lower-case letters only.\n"),
              std::string::npos);
  }
}

TEST(HclLiteral, WritesValuesAsAConfigurationWould) {
  struct Case {
    Value value;
    std::string text;
  };
  const Case cases[] = {
      {Value::String("token"), R"("token")"},
      {Value::String("say \"hi\"\\\n"), R"("say \"hi\"\\\n")"},
      {Value::String("${x} %{y} $z"), R"("$${x} %%{y} $z")"},
      {Value::String(std::string("\x01", 1)), R"("\u0001")"},
      {Value::Int(-120), "-120"},
      {Value::Bool(false), "false"},
      {Value::Null(Type::String()), "null"},
      {Value::List(Type::String(), {Value::String("a"), Value::String("b")}), R"(["a", "b"])"},
      {Value::Map(Type::String(), {}), "{}"},
      {Value::Map(Type::String(), {{"k", Value::String("v")}}), R"({ "k" = "v" })"},
  };
  for (const Case& c : cases) EXPECT_EQ(HclLiteral(c.value), c.text);
}

// Only the block is set; the rest of the resource keeps its defaults. The name quern_thing is the
// prefix of each problem text expected below.
framework::Provider providerWith(Block block) {
  framework::Provider p;
  framework::Resource r;
  r.schema.block = std::move(block);
  p.resources["quern_thing"] = r;
  return p;
}

TEST(CheckValidators, CatchesMissingWordsMissingSamplesAndWrongSamples) {
  const framework::Validator one_to_three = framework::StringLengthRange(1, 3);
  // Only the attribute name receives the validator under test. The whole problem list is compared,
  // so a complaint about plain, which has no validator, or about computed would fail the test too.
  auto withName = [](framework::Validator v) {
    return providerWith(
        {.attributes = {
             {.name = "name", .type = Type::String(), .presence = Presence::Required, .validator = v},
             {.name = "plain", .type = Type::String(), .presence = Presence::Optional},
             // never configured: needs no words
             {.name = "computed",
              .type = Type::String(),
              .presence = Presence::Computed,
              .validator = {.check = framework::StringNotEmpty().check}},
         }});
  };

  // Copying just the check leaves words and samples behind. Both gaps are reported, the words
  // first.
  EXPECT_EQ(CheckValidators(withName({.check = one_to_three.check})),
            (std::vector<std::string>{
                "quern_thing: name has a validator without words; describe its rule where it is made",
                "quern_thing: name has a validator without samples both ways"}));

  // The samples sit on the edges: 1 and 3 bytes must pass, 4 must not.
  const framework::Validator right = framework::Described(
      one_to_three, "1 to 3 bytes.", {Value::String("a"), Value::String("abc")}, {Value::String("abcd")});
  EXPECT_TRUE(CheckValidators(withName(right)).empty());

  // The check still stops at 3 bytes, so "abcd" fails although listed as accepted, and "ab" passes
  // although listed as rejected. The words themselves are not parsed; only the samples can expose
  // the mismatch.
  const framework::Validator wrong =
      framework::Described(one_to_three, "1 to 4 bytes.", {Value::String("abcd")}, {Value::String("ab")});
  EXPECT_EQ(CheckValidators(withName(wrong)),
            (std::vector<std::string>{
                "quern_thing: name rejects \"abcd\", which its words accept",
                "quern_thing: name accepts \"ab\", which its words reject",
            }));
}

TEST(CheckValidators, EveryValidatorOfTheProviderDescribesItself) {
  // Comparing with an empty list, rather than testing empty(), makes a failure print the problems.
  EXPECT_EQ(CheckValidators(provider::New()), std::vector<std::string>{});
}

}  // namespace
}  // namespace docgen
