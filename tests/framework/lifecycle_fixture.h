// A small provider used by the lifecycle tests: one resource and one data
// source that exercise every schema feature the framework offers.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string>

#include "framework/conform.h"
#include "framework/lifecycle.h"
#include "framework/resource.h"
#include "framework/schema.h"

namespace lifecycle_test {

using framework::Attribute;
using framework::Block;
using framework::NestedBlock;
using framework::Type;
using framework::Value;

// Presence by letters: "r" required, "o" optional, "c" computed, "oc" both.
inline Attribute Attr(std::string name, Type type, const std::string& flags) {
  using framework::Presence;
  // The flags are tried in order: "r" wins over the other letters, then a missing "o" means
  // computed, so both "c" and an empty string give Computed. This bool only matters once "o" is
  // present, where "oc" gives OptionalComputed and "o" alone gives Optional.
  const bool computed = flags.find('c') != std::string::npos;
  const Presence presence = flags.find('r') != std::string::npos   ? Presence::Required
                            : flags.find('o') == std::string::npos ? Presence::Computed
                            : computed                             ? Presence::OptionalComputed
                                                                   : Presence::Optional;
  return {.name = std::move(name), .type = std::move(type), .presence = presence};
}

// The one value "bad" yields two errors and a warning, so several messages from a single check
// have to be carried through. Any other string gives an empty result, which means valid.
inline framework::ValidationResult NotBad(const Value& v, const std::string& key) {
  framework::ValidationResult r;
  if (v.as_string() == "bad") {
    r.errors = {"bad " + key, "still bad " + key};
    r.warnings = {"careful with " + key};
  }
  return r;
}

// The bound is inclusive: 100 passes, 101 gives one error that begins with the key.
inline framework::ValidationResult AtMost100(const Value& v, const std::string& key) {
  framework::ValidationResult r;
  if (v.as_int() > 100) r.errors.push_back(key + " over 100");
  return r;
}

// The positions in the list matter, because the validator and the default are attached by index: 0
// is port, 1 is proto.
inline Block RuleBlock() {
  Block b;
  b.attributes = {Attr("port", Type::Number(), "r"), Attr("proto", Type::String(), "o"),
                  Attr("note", Type::String(), "c")};
  b.attributes[0].validator = {.check = AtMost100};
  b.attributes[1].default_value = Value::String("tcp");
  return b;
}

inline Block ValidationBlock() {
  Block b;
  b.attributes = {Attr("min", Type::Number(), "o"), Attr("regex", Type::String(), "o")};
  // The conflict is named by its full dotted key from the resource root, not relative to this
  // block, so it depends on ThingBlock nesting the block under the name "validation". Only regex
  // declares it; min does not point back.
  b.attributes[1].conflicts_with = {"validation.0.min"};
  return b;
}

// These defaults belong to the attributes of an element. They are separate from the default
// element that ThingBlock gives the whole block, which spells out only web and leaves ssh unset.
inline Block AppsBlock() {
  Block b;
  b.attributes = {Attr("web", Type::Bool(), "o"), Attr("ssh", Type::Bool(), "o")};
  b.attributes[0].default_value = Value::Bool(true);
  b.attributes[1].default_value = Value::Bool(false);
  return b;
}

// A set block whose elements hold a diagnostic validator and a nested set.
inline Block MonitorBlock() {
  Block inner;
  inner.attributes = {Attr("threshold", Type::Number(), "r")};
  inner.attributes[0].validator = {.check = AtMost100};
  Block b;
  b.attributes = {Attr("path", Type::String(), "r")};
  b.attributes[0].validator.check_diagnostics = [](const Value& v, const framework::AttributePath&) {
    framework::Diagnostics d;
    // The test for an empty string must come first, since the next condition reads the first
    // character. An empty path therefore passes, "/data" passes and "data" is refused.
    if (!v.as_string().empty() && v.as_string()[0] != '/')
      d.push_back(framework::ErrorDiagnostic("not absolute"));
    return d;
  };
  // A set inside a set, limited to one element. Its threshold sits two levels below the resource
  // and shares the limit of 100 with the port of a rule.
  NestedBlock memory;
  memory.name = "memory";
  memory.nesting = NestedBlock::Nesting::Set;
  memory.max_items = 1;
  memory.block = inner;
  b.blocks = {memory};
  return b;
}

// Validators, defaults and conflicts are attached below by position in the attribute list, so a
// new attribute belongs at the end; inserting one earlier would shift the settings onto the wrong
// attributes.
inline Block ThingBlock() {
  Block b;
  b.description = "A thing.";
  b.attributes = {
      Attr("name", Type::String(), "r"),
      Attr("mode", Type::String(), "o"),
      Attr("count", Type::Number(), "o"),
      Attr("token", Type::String(), "c"),
      Attr("label", Type::String(), "oc"),
      Attr("a", Type::String(), "o"),
      Attr("b", Type::String(), "o"),
      Attr("old", Type::String(), "o"),
      Attr("tags", Type::Map(Type::String()), "o"),
      Attr("where", Type::String(), "o"),
  };
  b.attributes[0].validator = {.check = NotBad};
  b.attributes[0].description = "The name.";
  b.attributes[1].default_value = Value::String("bad");  // a default is never validated
  // The validator rejects exactly the value used as the default. If defaults were validated,
  // leaving mode out would already fail.
  b.attributes[1].validator = {.check = NotBad};
  b.attributes[3].sensitive = true;
  // This pair declares the conflict from both sides, unlike regex and min in the validation block.
  b.attributes[5].conflicts_with = {"b"};
  b.attributes[6].conflicts_with = {"a"};
  b.attributes[7].deprecated = "Use name instead.";
  // The value "nowhere" produces three diagnostics that differ in their path: an error with none,
  // a warning with the path the check was given, and an error with a path of its own rooted at
  // "x". Together they cover the ways a check can place its findings.
  b.attributes[9].validator.check_diagnostics = [](const Value& v, const framework::AttributePath& path) {
    framework::Diagnostics d;
    if (v.as_string() == "nowhere") d.push_back(framework::ErrorDiagnostic("relative path"));
    if (v.as_string() == "nowhere") d.push_back(framework::WarningDiagnostic("own path", "", path));
    if (v.as_string() == "nowhere")
      d.push_back(framework::ErrorDiagnostic("deeper", "", framework::AttributePath::Root("x")));
    return d;
  };

  NestedBlock rule;
  rule.name = "rule";
  rule.max_items = 2;
  rule.block = RuleBlock();
  NestedBlock validation;
  validation.name = "validation";
  validation.max_items = 1;
  validation.block = ValidationBlock();
  NestedBlock apps;
  apps.name = "apps";
  apps.nesting = NestedBlock::Nesting::Set;
  apps.max_items = 1;
  // The block is computed and also has a default element, which names only web and says nothing of
  // ssh.
  apps.computed = true;
  apps.default_elements = std::vector<Value>{Value::Object({{"web", Value::Bool(true)}})};
  apps.block = AppsBlock();
  NestedBlock monitor;
  monitor.name = "monitor";
  monitor.nesting = NestedBlock::Nesting::Set;
  monitor.block = MonitorBlock();
  monitor.deprecated = "Monitors move elsewhere.";
  b.blocks = {rule, validation, apps, monitor};
  return b;
}

// Counts calls so that tests can tell whether a function ran.
struct Calls {
  // The counters are atomic so that calls on different threads can be counted without a data race.
  // Nothing in the fixture resets them, so a count covers the whole process unless a test clears
  // it.
  std::atomic<int> create{0}, read{0}, remove{0}, check{0}, configure{0};
};

// A static local of an inline function is one object for the whole program, so the lambdas and the
// tests see the same counters even from different source files.
inline Calls& calls() {
  static Calls c;
  return c;
}

// The "thing" resource: create sets the identifier and the token; a name of
// "fail-after-id" fails after setting the identifier, "fail-before-id" before.
inline framework::Resource ThingResource() {
  framework::Resource r;
  r.schema.version = 2;
  r.schema.block = ThingBlock();
  r.create = [](framework::ResourceData& d, const framework::Meta&) {
    ++calls().create;
    framework::Diagnostics diags;
    // This returns before SetId, so the failed create leaves no identifier behind. The call has
    // already been counted.
    if (d.GetString("name") == "fail-before-id")
      return framework::Diagnostics{framework::ErrorDiagnostic("no luck")};
    d.SetId("id-" + d.GetString("name"));
    // Set returns a message on failure. It is collected rather than returned at once, so the steps
    // below still run.
    if (auto f = d.Set("token", Value::String("secret"))) diags.push_back(framework::ErrorDiagnostic(*f));
    // The label is filled in only while it is unknown; a value that is already known is kept.
    if (d.Get("label").is_unknown()) {
      // Tells what create saw of the raw configuration and raw plan.
      std::string raw = framework::Lookup(d.RawConfig(), "mode").is_null() ? "mode unset" : "mode written";
      // The label ends up as "mode unset, planned X" or "mode written, planned X", with X the
      // planned mode. That makes visible whether a value came from the configuration.
      raw += ", planned " + std::string(framework::Lookup(d.RawPlan(), "mode").as_string());
      if (auto f = d.Set("label", Value::String(raw))) diags.push_back(framework::ErrorDiagnostic(*f));
    }
    // This check comes last on purpose: the identifier and the token are already set, so the error
    // arrives together with a partly created object.
    if (d.GetString("name") == "fail-after-id") diags.push_back(framework::ErrorDiagnostic("late failure"));
    return diags;
  };
  r.plan_check = [](const framework::ResourceDiff& diff, const framework::Meta&) -> framework::Diagnostics {
    ++calls().check;
    // Only a change to 13 is refused. A count that was 13 before and stays 13 passes.
    if (diff.HasChange("count") && diff.Get("count").as_int() == 13)
      return {framework::ErrorDiagnostic("unlucky count")};
    return {};
  };
  return r;
}

// A resource whose read rewrites the token and whose delete is counted;
// both fail for the name "broken".
inline framework::Resource ReadingResource() {
  framework::Resource r;
  r.schema.block.attributes = {Attr("name", Type::String(), "r"), Attr("token", Type::String(), "c")};
  r.create = [](framework::ResourceData& d, const framework::Meta&) {
    // Every object gets the same identifier, and the token is left for read to fill.
    d.SetId("x");
    return framework::Diagnostics{};
  };
  r.read = [](framework::ResourceData& d, const framework::Meta& meta) {
    ++calls().read;
    if (d.GetString("name") == "broken")
      return framework::Diagnostics{framework::ErrorDiagnostic("cannot read")};
    if (d.GetString("name") == "gone") {
      // An empty identifier reports that the object no longer exists. It comes without a
      // diagnostic, so this is not a failure.
      d.SetId("");
      return framework::Diagnostics{};
    }
    // The pointer form of any_cast gives null instead of throwing when the meta is empty or holds
    // another type. The token then becomes "unconfigured"; otherwise it shows the string that
    // configure produced.
    const std::string* m = std::any_cast<std::string>(&meta);
    if (auto failure = d.Set("token", Value::String(m ? *m : "unconfigured"))) {
      return framework::Diagnostics{framework::ErrorDiagnostic(*failure)};
    }
    return framework::Diagnostics{};
  };
  r.remove = [](framework::ResourceData& d, const framework::Meta&) {
    ++calls().remove;
    if (d.GetString("name") == "broken")
      return framework::Diagnostics{framework::ErrorDiagnostic("cannot delete")};
    return framework::Diagnostics{};
  };
  return r;
}

inline framework::DataSource LookupDataSource() {
  framework::DataSource d;
  d.schema.block.attributes = {Attr("key", Type::String(), "r"), Attr("style", Type::String(), "o"),
                               Attr("value", Type::String(), "c")};
  d.schema.block.attributes[1].default_value = Value::String("{}");
  NestedBlock option;
  option.name = "option";
  option.block.attributes = {Attr("v", Type::String(), "r"), Attr("seen", Type::Bool(), "c")};
  d.schema.block.blocks = {option};
  d.read = [](framework::ResourceData& data, const framework::Meta&) {
    if (data.GetString("key") == "broken")
      return framework::Diagnostics{framework::ErrorDiagnostic("cannot read")};
    data.SetId("data-" + data.GetString("key"));
    // The old value is looked at before Set stores the new one. With key "k", style "{}" and no
    // value yet, the result is "k|{}|null".
    if (auto failure =
            data.Set("value", Value::String(data.GetString("key") + "|" + data.GetString("style") + "|" +
                                            (data.Get("value").is_null() ? "null" : "set")))) {
      return framework::Diagnostics{framework::ErrorDiagnostic(*failure)};
    }
    return framework::Diagnostics{};
  };
  return d;
}

inline const char* kUrlVariable = "LIFECYCLE_TEST_URL";

inline framework::Provider FixtureProvider() {
  framework::Provider p;
  Attribute url = Attr("url", Type::String(), "o");
  // The variable is read when the default is asked for, not when the provider is built. Unset
  // gives a typed null, while set but empty gives an empty string.
  url.default_func = [] {
    const char* v = std::getenv(kUrlVariable);
    return v ? Value::String(v) : Value::Null(Type::String());
  };
  url.validator.check = [](const Value& v, const std::string& key) {
    framework::ValidationResult r;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // An empty string fails it.
    if (v.as_string().rfind("http", 0) != 0)
      r.errors.push_back(key + " is not a URL: " + std::string(v.as_string()));
    return r;
  };
  p.schema.block.attributes = {url};
  p.configure =
      [](const framework::ResourceData& config) -> std::pair<framework::Meta, framework::Diagnostics> {
    ++calls().configure;
    // The meta must hold a std::string, because the read of ReadingResource asks for exactly that
    // type.
    return {framework::Meta(std::string("configured:") + config.GetString("url")), {}};
  };
  p.resources.emplace("fixture_thing", ThingResource());
  p.resources.emplace("fixture_reading", ReadingResource());
  p.data_sources.emplace("fixture_lookup", LookupDataSource());
  return p;
}

// A configuration object from a partial value: attributes left out are
// null, blocks left out are empty.
inline Value Config(const Block& block, const Value& partial) {
  auto conformed = framework::Conform(partial, framework::ImpliedType(block));
  // A partial value that does not fit the block is a mistake in the test itself, so the run stops
  // here rather than going on with a wrong configuration.
  if (!conformed.ok()) std::abort();
  return framework::WithEmptyBlocks(block, conformed.value());
}

inline Value Str(const char* s) { return Value::String(s); }
inline Value Int(int64_t i) { return Value::Int(i); }
inline Value Obj(std::map<std::string, Value> m) { return Value::Object(std::move(m)); }
// The element type is a default Type(), so callers need not spell it out. Config passes such
// values through Conform with the type of the block.
inline Value List(std::vector<Value> v) { return Value::List(Type(), std::move(v)); }
inline Value UnknownString() { return Value::Unknown(Type::String()); }

}  // namespace lifecycle_test
