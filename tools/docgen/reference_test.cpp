#include "reference.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/validators.h"
#include "provider/provider.h"
#include "rules.h"

namespace docgen {
namespace {

using framework::Attribute;
using framework::Block;
using framework::NestedBlock;
using framework::Type;
using framework::Value;

Attribute attr(std::string name, Type type, std::string description) {
  Attribute a;
  a.name = std::move(name);
  a.type = std::move(type);
  a.description = std::move(description);
  return a;
}

// One of each thing the reference shows.
Block fixture() {
  Attribute slug = attr("slug", Type::String(), "Name used in URLs");
  slug.required = true;
  slug.force_new = true;
  slug.validator = framework::StringPattern("^[a-z]+$");
  Attribute share = attr("share", Type::String(), "Who may open it.");
  share.optional = true;
  share.force_new = true;
  share.default_value = Value::String("${owner}");
  share.conflicts_with = {"command", "healthcheck"};
  Attribute app_id = attr("app_id", Type::String(), "The app.");
  app_id.optional = true;
  app_id.computed = true;
  Attribute token = attr("token", Type::String(), "Secret.");
  token.computed = true;
  token.sensitive = true;
  token.force_new = true;
  Attribute old = attr("old", Type::Bool(), "");
  old.optional = true;
  old.deprecated = "Use slug.";
  Attribute roles = attr(
      "roles", Type::List(Type::Object({{"name", Type::String()}, {"org_id", Type::String()}})), "Roles.");
  roles.computed = true;

  NestedBlock inner;
  inner.name = "inner";
  inner.nesting = NestedBlock::Nesting::List;
  inner.min_items = 1;
  inner.description = "Inner part.";
  Attribute cron = attr("cron", Type::String(), "When.");
  cron.required = true;
  cron.diagnostic_validator = [](const Value&, const framework::AttributePath&) {
    return framework::Diagnostics{};
  };
  inner.block.attributes = {cron};

  NestedBlock outer;
  outer.name = "outer";
  outer.nesting = NestedBlock::Nesting::Set;
  outer.max_items = 1;
  outer.computed = true;
  outer.force_new = true;
  outer.description = "Outer part.";
  Attribute count = attr("count", Type::Number(), "How many.");
  count.optional = true;
  count.default_value = Value::Int(3);
  outer.block.attributes = {count};
  outer.block.blocks = {inner};

  Block b;
  b.attributes = {token, slug, share, app_id, old, roles};
  b.blocks = {outer};
  return b;
}

const std::string* words(const std::string& key) {
  static const std::string slug = "Lower-case letters only.";
  static const std::string cron = "Five fields.";
  if (key == "slug") return &slug;
  if (key == "outer.inner.cron") return &cron;
  return nullptr;
}

TEST(RenderReference, ResourcePageShowsFlagsDefaultsRulesAndNestedSections) {
  const std::string expected = R"(## Schema

### Required

- `slug` (String) Name used in URLs. Lower-case letters only. Forces replacement.

### Optional

- `app_id` (String) The app. When not set, the provider computes it.
- `old` (Boolean, Deprecated) **Deprecated**: Use slug.
- `outer` (Block Set, Max: 1) Outer part. When not written, the provider fills it in. Forces replacement. (see [below for nested schema](#nestedblock--outer))
- `share` (String) Who may open it. Default: `"$${owner}"`. Conflicts with `command` and `healthcheck`. Forces replacement.

### Read-Only

- `roles` (List of Object) Roles. (see [below for nested schema](#nestedatt--roles))
- `token` (String, Sensitive) Secret.

<a id="nestedblock--outer"></a>
### Nested Schema for `outer`

Required:

- `inner` (Block List, Min: 1) Inner part. (see [below for nested schema](#nestedblock--outer--inner))

Optional:

- `count` (Number) How many. Default: `3`.

<a id="nestedblock--outer--inner"></a>
### Nested Schema for `outer.inner`

Required:

- `cron` (String) When. Five fields.

<a id="nestedatt--roles"></a>
### Nested Schema for `roles`

Read-Only:

- `name` (String)
- `org_id` (String)
)";
  EXPECT_EQ(RenderReference(fixture(), Kind::Resource, words), expected);
}

TEST(RenderReference, DataSourcesAndTheProviderNeverForceReplacement) {
  for (Kind kind : {Kind::DataSource, Kind::Provider}) {
    const std::string text = RenderReference(fixture(), kind, words);
    EXPECT_EQ(text.find("Forces replacement"), std::string::npos) << text;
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

framework::Provider providerWith(Block block) {
  framework::Provider p;
  framework::Resource r;
  r.schema.block = std::move(block);
  p.resources["quern_thing"] = r;
  return p;
}

TEST(CheckRules, CatchesMissingStaleAndWrongRules) {
  Block b;
  Attribute name = attr("name", Type::String(), "");
  name.required = true;
  name.validator = framework::StringLengthRange(1, 3);
  Attribute plain = attr("plain", Type::String(), "");
  plain.optional = true;
  Attribute computed = attr("computed", Type::String(), "");
  computed.computed = true;
  computed.validator = framework::StringNotEmpty();  // never configured: needs no words
  b.attributes = {name, plain, computed};
  framework::Provider p = providerWith(b);

  EXPECT_EQ(CheckRules(p, {}),
            std::vector<std::string>{
                "quern_thing: name has a validator but no rule in words; add one to tools/docgen/rules.cpp"});

  const std::vector<Rule> right = {
      {"quern_thing",
       "name",
       "1 to 3 bytes.",
       {Value::String("a"), Value::String("abc")},
       {Value::String("abcd")}},
      {"quern_other", "gone", "Of a type not registered.", {}, {}},
  };
  EXPECT_TRUE(CheckRules(p, right).empty());

  const std::vector<Rule> wrong = {
      {"quern_thing", "name", "1 to 4 bytes.", {Value::String("abcd")}, {Value::String("")}},
      {"quern_thing", "plain", "Anything.", {}, {}},
  };
  EXPECT_EQ(CheckRules(p, wrong),
            (std::vector<std::string>{
                "quern_thing: name rejects \"abcd\", which its rule accepts",
                "quern_thing: the rule for plain names no configurable attribute with a validator; remove or "
                "move it",
            }));
}

TEST(CheckRules, TheTableFitsTheProviderItDocuments) {
  for (const Rule& r : Rules()) {
    EXPECT_FALSE(r.accepts.empty() || r.rejects.empty())
        << r.type << " " << r.key << " needs samples both ways";
  }
  EXPECT_EQ(CheckRules(provider::New(), Rules()), std::vector<std::string>{});
}

}  // namespace
}  // namespace docgen
