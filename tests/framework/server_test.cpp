/*
 * Calls the provider service the way Terraform does and checks its answers, from the published
 * schema through apply, read, configure and data sources to state upgrade and import. Many checks
 * turn on three different answers for a state: an object, a null value meaning that the object is
 * gone, and no state at all, which goes with an error. Requests are encoded with Wire and answers
 * decoded through the harness. Configure changes what later reads on the same harness return,
 * while the call counters and the environment variable are shared more widely than one harness.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/harness.h"
#include "framework/protocol_schema.h"

namespace lifecycle_test {
namespace {

const char* kThing = "fixture_thing";
const char* kReading = "fixture_reading";
const char* kLookup = "fixture_lookup";

// Returns a pointer into the given block, valid only as long as the block lives, or null if no
// attribute has that name. Tests use the null to check that an attribute is not published.
const plugin::SchemaAttribute* FindAttr(const plugin::SchemaBlock& b, const std::string& name) {
  for (const auto& a : b.attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Same contract as FindAttr, for nested blocks, which are matched by their type name.
const plugin::SchemaNestedBlock* FindBlock(const plugin::SchemaBlock& b, const std::string& name) {
  for (const auto& n : b.block_types) {
    if (n.type_name == name) return &n;
  }
  return nullptr;
}

TEST(Schema, PublishesWhatTerraformNeeds) {
  Harness h;
  auto resp = h.service().GetProviderSchema();
  EXPECT_TRUE(resp.diagnostics.empty());
  EXPECT_FALSE(resp.server_capabilities.get_provider_schema_optional);
  EXPECT_EQ(FindAttr(resp.provider.block, "id"), nullptr);  // no id for the provider itself
  // The lookup with at below throws on a missing key, so the test stops here first.
  ASSERT_EQ(resp.resource_schemas.count(kThing), 1u);
  ASSERT_EQ(resp.data_source_schemas.count(kLookup), 1u);
  const plugin::Schema& thing = resp.resource_schemas.at(kThing);
  EXPECT_EQ(thing.version, 2);
  EXPECT_EQ(thing.block.description, "A thing.");

  struct Flags {
    const char* name;
    bool required, optional, computed;
  };
  // Left out of the configuration, mode still gets a value from its default, so it is published as
  // both optional and computed. By contrast count has no default and is optional alone.
  for (const Flags& f : std::vector<Flags>{{"id", false, false, true},
                                           {"name", true, false, false},
                                           {"mode", false, true, true},  // static default
                                           {"count", false, true, false},
                                           {"token", false, false, true},
                                           {"label", false, true, true}}) {
    SCOPED_TRACE(f.name);
    const auto* a = FindAttr(thing.block, f.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->required, f.required);
    EXPECT_EQ(a->optional, f.optional);
    EXPECT_EQ(a->computed, f.computed);
  }
  // Types are published as JSON text, so the quotes belong to the expected value.
  EXPECT_EQ(FindAttr(thing.block, "id")->type, "\"string\"");
  EXPECT_EQ(FindAttr(thing.block, "tags")->type, "[\"map\",\"string\"]");
  EXPECT_TRUE(FindAttr(thing.block, "token")->sensitive);
  EXPECT_EQ(FindAttr(thing.block, "name")->description, "The name.");
  EXPECT_TRUE(FindAttr(thing.block, "old")->deprecated);
  EXPECT_EQ(FindAttr(thing.block, "old")->deprecation_message, "Use name instead.");

  const auto* rule = FindBlock(thing.block, "rule");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->nesting, plugin::SchemaNestedBlock::Nesting::List);
  EXPECT_EQ(rule->max_items, 2);
  EXPECT_TRUE(FindAttr(rule->block, "proto")->computed);  // defaults inside blocks too
  const auto* apps = FindBlock(thing.block, "apps");
  ASSERT_NE(apps, nullptr);
  EXPECT_EQ(apps->nesting, plugin::SchemaNestedBlock::Nesting::Set);
  EXPECT_EQ(apps->min_items, 0);
  EXPECT_EQ(apps->max_items, 1);
  const auto* monitor = FindBlock(thing.block, "monitor");
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->block.deprecated);
  EXPECT_EQ(monitor->block.deprecation_message, "Monitors move elsewhere.");

  // Runs the structural check over every schema the provider publishes, so a new resource or data
  // source in the fixture is covered without a change here.
  for (const auto& [name, s] : resp.resource_schemas)
    EXPECT_TRUE(framework::CheckProtocolSchema(s).empty()) << name;
  for (const auto& [name, s] : resp.data_source_schemas)
    EXPECT_TRUE(framework::CheckProtocolSchema(s).empty()) << name;
  EXPECT_TRUE(framework::CheckProtocolSchema(resp.provider).empty());

  auto meta = h.service().GetMetadata();
  // Both the names and their order are compared.
  EXPECT_EQ(meta.resources, (std::vector<std::string>{kReading, kThing}));
  EXPECT_EQ(meta.data_sources, (std::vector<std::string>{kLookup}));
}

// Plants four faults and expects one finding for each: an attribute both required and computed,
// one with none of the three flags, a block name with capitals and a hyphen, and a minimum of 3
// items over a maximum of 1.
TEST(Schema, StructuralCheckFindsWhatTerraformRejects) {
  plugin::Schema s;
  plugin::SchemaAttribute both;
  both.name = "both";
  both.type = "\"string\"";
  both.required = true;
  both.computed = true;
  plugin::SchemaAttribute none;
  none.name = "none";
  none.type = "\"string\"";
  plugin::SchemaNestedBlock bad;
  bad.type_name = "Bad-Name";
  bad.nesting = plugin::SchemaNestedBlock::Nesting::List;
  bad.min_items = 3;
  bad.max_items = 1;
  s.block.attributes = {both, none};
  s.block.block_types = {bad};
  EXPECT_EQ(framework::CheckProtocolSchema(s).size(), 4u)
      << ::testing::PrintToString(framework::CheckProtocolSchema(s));
}

TEST(Apply, CreateFailingAfterTheIdentifierReturnsTheObjectWithTheError) {
  Harness h;
  Value none = Value::Null(h.type(kThing));
  // The fixture chooses where to fail by the name it is given, so the name selects the case.
  for (const char* name : {"fail-after-id", "fail-before-id"}) {
    SCOPED_TRACE(name);
    Value config = h.config(kThing, Obj({{"name", Str(name)}}));
    Planned p = h.Plan(kThing, config, none);
    auto resp = h.Apply(kThing, config, none, p.planned);
    ASSERT_EQ(resp.diagnostics.size(), 1u);
    EXPECT_EQ(resp.diagnostics[0].severity, plugin::Diagnostic::Severity::Error);
    // Decoded before the test knows whether there is a state; in the case failing before the
    // identifier it is absent.
    Value state = h.Decode(kThing, resp.new_state);
    if (std::string(name) == "fail-before-id") {
      EXPECT_EQ(resp.diagnostics[0].summary, "no luck");
      EXPECT_FALSE(resp.new_state.has_value()) << "a create that made nothing answers no state";
      continue;
    }
    EXPECT_EQ(resp.diagnostics[0].summary, "late failure");
    EXPECT_EQ(At(state, "id"), Str("id-fail-after-id"));
    EXPECT_EQ(At(state, "token"), Str("secret"));
    EXPECT_EQ(At(state, "mode"), Str("bad"));
    // The identifier, token and label were unknown in the plan. Even after a failed create the
    // returned state must have no unknowns left.
    EXPECT_TRUE(state.is_wholly_known());
    // The partial state must still agree with the plan wherever the plan had a known value.
    EXPECT_TRUE(ValueCompatible(p.planned, state));
  }
}

TEST(Apply, DeleteReturnsNullAndRunsTheDeleteFunction) {
  Harness h;
  Value config = h.config(kReading, Obj({{"name", Str("r")}}));
  Value state = h.Create(kReading, config);
  // The counter is not tied to this harness, so the test compares with the value before the delete
  // instead of expecting 1.
  int before = calls().remove;
  Value none = Value::Null(h.type(kReading));
  // A null configuration and a null planned state over an existing prior state ask for a delete.
  auto resp = h.Apply(kReading, none, state, none);
  EXPECT_TRUE(resp.diagnostics.empty());
  ASSERT_TRUE(resp.new_state.has_value()) << "a delete answers a null value, not none";
  EXPECT_TRUE(h.Decode(kReading, resp.new_state).is_null());
  EXPECT_EQ(calls().remove, before + 1);

  // A failed delete answers no state, and Terraform keeps the object.
  state = h.Create(kReading, h.config(kReading, Obj({{"name", Str("broken")}})));
  resp = h.Apply(kReading, none, state, none);
  EXPECT_EQ(Summaries(resp.diagnostics), std::vector<std::string>{"cannot delete"});
  EXPECT_FALSE(resp.new_state.has_value());
}

// Private data is echoed. Without a read function the state stays; a failed
// read answers the error and no state (not a null one, which would remove
// the object): Terraform keeps the state it has.
TEST(Read, TheStateStaysOrIsAbsentOnFailureAndPrivateIsEchoed) {
  Harness h;
  // The first type has no read function; the second has one that fails for the name broken.
  for (const auto& [type, name] : {std::pair{kThing, "n"}, std::pair{kReading, "broken"}}) {
    SCOPED_TRACE(name);
    // The names are C strings, so the comparison goes through std::string to compare text and not
    // pointers.
    const bool fails = std::string(name) == "broken";
    Value state = h.Create(type, h.config(type, Obj({{"name", Str(name)}})));
    plugin::ReadResourceRequest req;
    req.type_name = type;
    req.current_state = Wire(state);
    req.private_data = "keep me";
    auto resp = h.service().ReadResource(req);
    EXPECT_EQ(Summaries(resp.diagnostics),
              fails ? std::vector<std::string>{"cannot read"} : std::vector<std::string>{});
    EXPECT_EQ(resp.private_data, "keep me");
    EXPECT_EQ(resp.new_state.has_value(), !fails);
    if (!fails) {
      EXPECT_EQ(h.Decode(type, resp.new_state), state);
    }
    if (type == kThing) {
      // Without a read function the bytes must come back exactly as sent, not merely decode to an
      // equal value. This has to be checked before the loop below overwrites the bytes in the
      // request.
      EXPECT_EQ(resp.new_state->msgpack, req.current_state.msgpack);
      // Bytes that are no state of the type are not handed back.
      for (std::string bad : {std::string("\x91\xc0"), req.current_state.msgpack.substr(1)}) {
        // Only the state bytes are replaced; the type and the private data of the request stay the
        // same.
        req.current_state.msgpack = bad;
        auto refused = h.service().ReadResource(req);
        ASSERT_EQ(refused.diagnostics.size(), 1u);
        EXPECT_EQ(refused.diagnostics[0].summary, "Malformed current state");
        EXPECT_FALSE(refused.new_state.has_value());
      }
    }
  }
}

TEST(Read, ReadFunctionGetsTheConfiguredValue) {
  Harness h;
  Value state = h.Create(kReading, h.config(kReading, Obj({{"name", Str("r")}})));
  // Sends one state through the service and decodes the answer. It also requires that there be no
  // diagnostics, which covers the read of a vanished object at the end of the test.
  auto read = [&](const Value& s) {
    plugin::ReadResourceRequest req;
    req.type_name = kReading;
    req.current_state = Wire(s);
    auto resp = h.service().ReadResource(req);
    EXPECT_TRUE(resp.diagnostics.empty());
    return h.Decode(kReading, resp.new_state);
  };
  // Nothing has called Configure on this harness yet, and the read function must cope with that.
  EXPECT_EQ(At(read(state), "token"), Str("unconfigured"));

  plugin::ConfigureRequest conf;
  conf.config = Wire(Config(FixtureProvider().schema.block, Obj({{"url", Str("http://a")}})));
  EXPECT_TRUE(h.service().Configure(conf).diagnostics.empty());
  // Reads the same stored state again, so the new token can only come from the Configure call in
  // between.
  Value refreshed = read(state);
  EXPECT_EQ(At(refreshed, "token"), Str("configured:http://a"));
  EXPECT_EQ(At(refreshed, "id"), Str("x"));

  std::map<std::string, Value> gone = state.entries();
  gone["name"] = Str("gone");
  // An object that no longer exists is reported as a null state without an error. This is what
  // separates it from a failed read, which answers no state.
  EXPECT_TRUE(read(Value::Object(state.type(), gone)).is_null());
}

TEST(Configure, EnvironmentDefaultIsAppliedAndValidatedWithoutPrepare) {
  Harness h;
  const Block provider_block = FixtureProvider().schema.block;
  plugin::ConfigureRequest conf;  // an empty provider block: all null
  conf.config = Wire(Config(provider_block, Obj({})));

  // Configure is called with no prepare step before it, so it has to apply the default from the
  // environment and validate the result itself.
  setenv(kUrlVariable, "ftp://bad", 1);
  auto bad = h.service().Configure(conf);
  ASSERT_EQ(bad.diagnostics.size(), 1u);
  EXPECT_EQ(bad.diagnostics[0].summary, "url is not a URL: ftp://bad");
  // The error points at the url attribute although its value came from the environment and not
  // from the configuration.
  EXPECT_EQ(PathText(bad.diagnostics[0].attribute), "url");
  plugin::PrepareProviderConfigRequest prep;
  prep.config = conf.config;
  auto prepared = h.service().PrepareProviderConfig(prep);
  EXPECT_EQ(Summaries(prepared.diagnostics), std::vector<std::string>{"url is not a URL: ftp://bad"});
  // A configuration that fails validation is not handed back, with or without the default filled
  // in.
  EXPECT_FALSE(prepared.prepared_config.has_value());

  setenv(kUrlVariable, "http://from-env", 1);
  // The request is the same as before, with url still null. It succeeds now because the variable
  // is read again during the call.
  EXPECT_TRUE(h.service().Configure(conf).diagnostics.empty());
  Value state = h.Create(kReading, h.config(kReading, Obj({{"name", Str("r")}})));
  plugin::ReadResourceRequest req;
  req.type_name = kReading;
  req.current_state = Wire(state);
  EXPECT_EQ(At(h.Decode(kReading, h.service().ReadResource(req).new_state), "token"),
            Str("configured:http://from-env"));
  // The environment belongs to the whole process: left set, the variable would supply a url to
  // later tests that configure the provider without one.
  unsetenv(kUrlVariable);
}

// One thread switches the configured url back and forth while three others read. A read may see
// the old or the new value, but never a mixture or a half-built one.
TEST(Configure, ConcurrentCallsSeeAWholeConfiguredValue) {
  Harness h;
  Value state = h.Create(kReading, h.config(kReading, Obj({{"name", Str("r")}})));
  const Block provider_block = FixtureProvider().schema.block;
  std::vector<std::thread> threads;
  // Incremented by the reading threads at the same time, hence atomic.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on to change it. The rest is
    // captured by reference, which holds up because the threads are joined before those variables
    // go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0) {
          plugin::ConfigureRequest conf;
          // Odd rounds set a and even rounds b, so each call changes the value that readers may be
          // using.
          conf.config = Wire(Config(provider_block, Obj({{"url", Str(i % 2 ? "http://a" : "http://b")}})));
          h.service().Configure(conf);
          continue;
        }
        plugin::ReadResourceRequest req;
        req.type_name = kReading;
        req.current_state = Wire(state);
        // Copied into a string of its own, because the decoded value is a temporary that ends with
        // this statement.
        std::string token(
            At(h.Decode(kReading, h.service().ReadResource(req).new_state), "token").as_string());
        // A read may run before the first Configure call, so unconfigured is a valid result too.
        if (token != "unconfigured" && token != "configured:http://a" && token != "configured:http://b")
          ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
}

TEST(ReadDataSource, ReadsFromTheConfigurationWithDefaults) {
  Harness h;
  plugin::ReadDataSourceRequest req;
  req.type_name = kLookup;
  req.config = Wire(h.config(kLookup, Obj({{"key", Str("k")}, {"option", List({Obj({{"v", Str("1")}})})}})));
  auto resp = h.service().ReadDataSource(req);
  EXPECT_TRUE(resp.diagnostics.empty());
  Value state = h.Decode(kLookup, resp.state);
  EXPECT_EQ(At(state, "id"), Str("data-k"));
  // The configuration leaves style out, so this is its default, and the next check shows that the
  // read function saw it as well.
  EXPECT_EQ(At(state, "style"), Str("{}"));
  EXPECT_EQ(At(state, "value"), Str("k|{}|null"));  // computed values start null
  EXPECT_TRUE(state.is_wholly_known());
  // A computed attribute inside a block that the read function does not set ends up null, not
  // unknown.
  EXPECT_TRUE(At(At(state, "option").elements().at(0), "seen").is_null());

  req.config = Wire(h.config(kLookup, Obj({{"key", Str("broken")}})));
  resp = h.service().ReadDataSource(req);
  EXPECT_EQ(Summaries(resp.diagnostics), std::vector<std::string>{"cannot read"});
  EXPECT_FALSE(resp.state.has_value());  // a failed read yields no result
}

TEST(Upgrade, StoredJsonIsReadByTheCurrentSchema) {
  Harness h;
  plugin::UpgradeResourceStateRequest req;
  req.type_name = kThing;
  // Older than the version 2 that the schema publishes, so the state goes through a real upgrade.
  req.version = 1;
  // Holds what an older state may contain: keys the current schema lacks, at the top and inside a
  // rule, and a number stored as text. The extra keys must be dropped without a diagnostic, and
  // label and apps are missing on purpose.
  req.raw_state_json = R"({"id":"abc","name":"n","dropped":"gone","mode":"fast","count":"7","token":"t",)"
                       R"("rule":[{"port":1,"proto":"tcp","note":null,"removed":true}]})";
  auto resp = h.service().UpgradeResourceState(req);
  EXPECT_TRUE(resp.diagnostics.empty()) << ::testing::PrintToString(Summaries(resp.diagnostics));
  ASSERT_TRUE(resp.upgraded_state.has_value());
  Value state = h.Decode(kThing, resp.upgraded_state);
  EXPECT_EQ(At(state, "id"), Str("abc"));
  EXPECT_EQ(At(state, "mode"), Str("fast"));
  // The stored text 7 is converted to the number type of the current schema.
  EXPECT_EQ(At(state, "count"), Int(7));
  EXPECT_TRUE(At(state, "label").is_null());  // added since: null
  EXPECT_EQ(At(state, "rule").elements().size(), 1u);
  EXPECT_TRUE(At(state, "apps").is_known());  // blocks absent from old state are empty, not null
  EXPECT_TRUE(At(state, "apps").elements().empty());

  // JSON cut off after a key must give one error and no state, rather than an empty or partly
  // filled object.
  req.raw_state_json = "{\"id\": ";
  resp = h.service().UpgradeResourceState(req);
  ASSERT_EQ(resp.diagnostics.size(), 1u);
  EXPECT_EQ(resp.diagnostics[0].severity, plugin::Diagnostic::Severity::Error);
  EXPECT_FALSE(resp.upgraded_state.has_value());
}

TEST(Import, IsRefusedNamingTheType) {
  Harness h;
  plugin::ImportResourceStateRequest req;
  req.type_name = kThing;
  req.id = "abc";
  auto resp = h.service().ImportResourceState(req);
  EXPECT_TRUE(resp.imported_resources.empty());
  ASSERT_EQ(resp.diagnostics.size(), 1u);
  EXPECT_EQ(resp.diagnostics[0].severity, plugin::Diagnostic::Severity::Error);
  // The detail has to contain the type name in quotes, so that the user can tell which resource
  // cannot be imported.
  EXPECT_NE(resp.diagnostics[0].detail.find("\"fixture_thing\""), std::string::npos);
}

}  // namespace
}  // namespace lifecycle_test
