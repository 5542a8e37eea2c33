/*
 * Checks the conversion between the plugin's own records and the tfplugin5 protobuf messages.
 * ToWire fills a message from a record, and FromWire turns a request message, passed by move, into
 * a record. The tests fill one side by hand and read the values back from the other. Beyond plain
 * copying they pin down rules that are easy to break: text with invalid UTF-8 is repaired while
 * bytes are left alone, and an absent value is not the same as a null or empty one.
 */
#include "plugin/convert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plugin::convert {
namespace {

// A path step has a kind, a string and a number, and the kind decides which of the two is sent:
// {ElementKeyInt, "", 3} arrives as the integer key 3, and the string key step sends "key" and
// ignores its 0.
TEST(Convert, DiagnosticsKeepSeverityTextAndPath) {
  Diagnostics diagnostics{
      {Diagnostic::Severity::Error,
       "bad",
       "very bad",
       {{PathStep::Kind::AttributeName, "item", 0},
        {PathStep::Kind::ElementKeyInt, "", 3},
        {PathStep::Kind::ElementKeyString, "key", 0}}},
      {Diagnostic::Severity::Warning, "meh", "", {}},
  };
  google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic> wire;
  ToWire(diagnostics, &wire);
  ASSERT_EQ(wire.size(), 2);
  EXPECT_EQ(wire[0].severity(), tfplugin5::Diagnostic::ERROR);
  EXPECT_EQ(wire[0].summary(), "bad");
  EXPECT_EQ(wire[0].detail(), "very bad");
  // The count is asserted first because indexing past the end of a repeated field is not a test
  // failure but an invalid access.
  ASSERT_EQ(wire[0].attribute().steps_size(), 3);
  EXPECT_EQ(wire[0].attribute().steps(0).attribute_name(), "item");
  EXPECT_EQ(wire[0].attribute().steps(1).element_key_int(), 3);
  EXPECT_EQ(wire[0].attribute().steps(2).element_key_string(), "key");
  EXPECT_EQ(wire[1].severity(), tfplugin5::Diagnostic::WARNING);
  // A message field that was touched counts as present even with no steps in it, so the conversion
  // must not create the attribute for an empty path.
  EXPECT_FALSE(wire[1].has_attribute()) << "no path means the whole body";
}

TEST(Convert, SchemaWithNestedBlocks) {
  GetProviderSchemaResponse response;
  // The five flags go by position. Here only the second is true, and it must arrive as optional.
  response.provider.block.attributes.push_back(
      {"url", "\"string\"", "where", false, true, false, false, false, ""});
  Schema agent;
  agent.version = 1;
  // The first two flags are false and the last three true, so the attribute must come out as
  // neither required nor optional, but computed, sensitive and deprecated.
  agent.block.attributes.push_back({"token", "\"string\"", "", false, false, true, true, true, "gone"});
  SchemaNestedBlock display;
  display.type_name = "display_apps";
  display.nesting = SchemaNestedBlock::Nesting::List;
  display.min_items = 0;
  display.max_items = 1;
  display.block.attributes.push_back({"vscode", "\"bool\"", "", false, true, true, false, false, ""});
  // This stores a copy, as does the assignment of the agent schema below, so each record has to be
  // complete before it is put into the next.
  agent.block.block_types.push_back(display);
  response.resource_schemas["quern_agent"] = agent;
  // A schema without attributes or blocks must still produce an entry under its name; the count
  // further down looks for just that.
  response.data_source_schemas["quern_workspace"] = Schema{};
  response.server_capabilities.plan_destroy = true;
  response.diagnostics.push_back({Diagnostic::Severity::Warning, "w", "", {}});

  tfplugin5::GetProviderSchema_Response wire;
  ToWire(response, &wire);
  EXPECT_EQ(wire.provider().block().attributes(0).name(), "url");
  EXPECT_EQ(wire.provider().block().attributes(0).description(), "where");
  EXPECT_TRUE(wire.provider().block().attributes(0).optional());
  const tfplugin5::Schema& a = wire.resource_schemas().at("quern_agent");
  EXPECT_EQ(a.version(), 1);
  const tfplugin5::Schema_Attribute& token = a.block().attributes(0);
  EXPECT_TRUE(token.computed() && token.sensitive() && token.deprecated());
  EXPECT_FALSE(token.required() || token.optional());
  EXPECT_EQ(token.deprecation_message(), "gone");
  // The type is JSON text, so its quotes are part of the value and have to survive.
  EXPECT_EQ(token.type(), "\"string\"");
  const tfplugin5::Schema_NestedBlock& nb = a.block().block_types(0);
  EXPECT_EQ(nb.type_name(), "display_apps");
  EXPECT_EQ(nb.nesting(), tfplugin5::Schema_NestedBlock::LIST);
  EXPECT_EQ(nb.max_items(), 1);
  EXPECT_EQ(nb.block().attributes(0).type(), "\"bool\"");
  EXPECT_EQ(wire.data_source_schemas().count("quern_workspace"), 1u);
  EXPECT_TRUE(wire.server_capabilities().plan_destroy());
  EXPECT_EQ(wire.diagnostics_size(), 1);
}

// The values of one request differ from each other, so that two fields swapped in FromWire cannot
// pass unnoticed. Every value that is set is read back from the record.
TEST(Convert, RequestsCarryEveryField) {
  tfplugin5::PlanResourceChange_Request plan;
  plan.set_type_name("quern_agent");
  // The three msgpack values are nil (0xc0), an empty map (0x80) and the head of a map with one
  // entry (0x81). The last is incomplete by itself, which does not matter here because the bytes
  // are expected back as they are.
  plan.mutable_prior_state()->set_msgpack("\xc0");
  plan.mutable_proposed_new_state()->set_msgpack("\x80");
  plan.mutable_config()->set_json("{}");
  plan.set_prior_private("secret-ish");
  plan.mutable_provider_meta()->set_msgpack("\x81");
  plan.mutable_client_capabilities()->set_deferral_allowed(true);
  // FromWire is given the message to take from, so the request must not be read after this call.
  const PlanResourceChangeRequest r = FromWire(std::move(plan));
  EXPECT_EQ(r.type_name, "quern_agent");
  EXPECT_EQ(r.prior_state.msgpack, "\xc0");
  EXPECT_EQ(r.proposed_new_state.msgpack, "\x80");
  EXPECT_EQ(r.config.json, "{}");
  EXPECT_EQ(r.prior_private, "secret-ish");
  EXPECT_EQ(r.provider_meta.msgpack, "\x81");
  EXPECT_TRUE(r.client_capabilities.deferral_allowed);

  tfplugin5::UpgradeResourceState_Request upgrade;
  upgrade.set_type_name("t");
  upgrade.set_version(3);
  // The old state can arrive as JSON or as a flat map of strings. Both are filled here to show
  // that one does not displace the other in the record.
  upgrade.mutable_raw_state()->set_json("{\"id\":\"x\"}");
  (*upgrade.mutable_raw_state()->mutable_flatmap())["id"] = "x";
  const UpgradeResourceStateRequest u = FromWire(std::move(upgrade));
  EXPECT_EQ(u.version, 3);
  EXPECT_EQ(u.raw_state_json, "{\"id\":\"x\"}");
  EXPECT_EQ(u.raw_state_flatmap, (std::map<std::string, std::string>{{"id", "x"}}));

  tfplugin5::ReadResource_Request read;
  // The generated accessors end in an underscore because private is a C++ keyword; the record
  // calls the same field private_data.
  read.set_private_("p");
  read.mutable_current_state()->set_msgpack("s");
  const ReadResourceRequest taken = FromWire(std::move(read));
  EXPECT_EQ(taken.private_data, "p");
  EXPECT_EQ(taken.current_state.msgpack, "s");
}

TEST(Convert, ResponsesCarryEveryField) {
  PlanResourceChangeResponse plan;
  plan.planned_state = DynamicValue{"planned", ""};
  // Two separate paths of one step each, not one path of two steps. Reading the entry at index 1
  // below shows that their order is kept.
  plan.requires_replace = {{{PathStep::Kind::AttributeName, "name", 0}},
                           {{PathStep::Kind::AttributeName, "os", 0}}};
  plan.planned_private = "priv";
  tfplugin5::PlanResourceChange_Response plan_wire;
  ToWire(plan, &plan_wire);
  EXPECT_EQ(plan_wire.planned_state().msgpack(), "planned");
  ASSERT_EQ(plan_wire.requires_replace_size(), 2);
  EXPECT_EQ(plan_wire.requires_replace(1).steps(0).attribute_name(), "os");
  EXPECT_EQ(plan_wire.planned_private(), "priv");

  // The absent value is converted first, while the message is still fresh. The second call then
  // reuses the same message, and the value must appear in it.
  PrepareProviderConfigResponse prepared;
  tfplugin5::PrepareProviderConfig_Response prepared_wire;
  ToWire(prepared, &prepared_wire);
  EXPECT_FALSE(prepared_wire.has_prepared_config());
  prepared.prepared_config = DynamicValue{"\x80", ""};
  ToWire(prepared, &prepared_wire);
  EXPECT_EQ(prepared_wire.prepared_config().msgpack(), "\x80");

  // The members go by position: the new state, the private data, the diagnostics.
  ApplyResourceChangeResponse apply{DynamicValue{"new", ""}, "p", {}};
  tfplugin5::ApplyResourceChange_Response apply_wire;
  ToWire(apply, &apply_wire);
  EXPECT_EQ(apply_wire.new_state().msgpack(), "new");
  EXPECT_EQ(apply_wire.private_(), "p");

  GetMetadataResponse metadata;
  metadata.data_sources = {"quern_workspace"};
  // Two resources against one data source, so that lists swapped by mistake would give the wrong
  // count.
  metadata.resources = {"quern_agent", "quern_app"};
  tfplugin5::GetProviderMetadata_Response metadata_wire;
  ToWire(metadata, &metadata_wire);
  ASSERT_EQ(metadata_wire.resources_size(), 2);
  EXPECT_EQ(metadata_wire.resources(1).type_name(), "quern_app");
  EXPECT_EQ(metadata_wire.data_sources(0).type_name(), "quern_workspace");

  ImportResourceStateResponse imported;
  imported.imported_resources.push_back({"quern_agent", DynamicValue{"s", ""}, "pp"});
  tfplugin5::ImportResourceState_Response imported_wire;
  ToWire(imported, &imported_wire);
  EXPECT_EQ(imported_wire.imported_resources(0).private_(), "pp");
  EXPECT_EQ(imported_wire.imported_resources(0).state().msgpack(), "s");
}

// A value is null when both encodings are empty, or when its msgpack is exactly the one byte 0xc0.
// Two such bytes are not null, and neither is an empty map. JSON counts only when there is no
// msgpack: "{}" alone is a value, but next to 0xc0 it is ignored.
TEST(Convert, NullWireValues) {
  const std::pair<DynamicValue, bool> cases[] = {
      {{"", ""}, true},          {{"\xc0", ""}, true},   {{std::string(1, '\0'), ""}, false},
      {{"\xc0\xc0", ""}, false}, {{"\x80", ""}, false},  {{"\xd4\x00\x00", ""}, false},  // unknown, not null
      {{"", "{}"}, false},       {{"\xc0", "{}"}, true},  // msgpack is read first
  };
  for (const auto& [value, null] : cases) {
    EXPECT_EQ(value.is_null(), null) << testing::PrintToString(value.msgpack) << value.json;
  }
}

// Protobuf refuses invalid UTF-8 in string fields and Terraform then fails the
// whole call; text from outside arrives with U+FFFD for each bad byte.
TEST(Convert, StringFieldsArriveAsValidUtf8) {
  // Two bad bytes become two replacement characters of three bytes each, so the text grows from 7
  // to 11 bytes. The valid characters around them stay.
  const std::string bad = "got \xff\xfe!";
  const std::string fixed = "got \xef\xbf\xbd\xef\xbf\xbd!";
  Diagnostics diagnostics{
      {Diagnostic::Severity::Error,
       bad,
       "value " + bad,
       {{PathStep::Kind::AttributeName, bad, 0}, {PathStep::Kind::ElementKeyString, bad, 0}}}};
  tfplugin5::ReadDataSource_Response read;
  // The state is left absent, so that only the diagnostics matter here.
  ToWire(ReadDataSourceResponse{std::nullopt, diagnostics}, &read);
  ASSERT_EQ(read.diagnostics_size(), 1);
  const tfplugin5::Diagnostic& d = read.diagnostics(0);
  EXPECT_EQ(d.summary(), fixed);
  EXPECT_EQ(d.detail(), "value " + fixed);
  EXPECT_EQ(d.attribute().steps(0).attribute_name(), fixed);
  EXPECT_EQ(d.attribute().steps(1).element_key_string(), fixed);

  GetProviderSchemaResponse schema;
  schema.provider.block.description = bad;
  schema.provider.block.attributes.push_back({bad, "\"string\"", bad, false, true, false, false, true, bad});
  // Map keys are string fields too, so the name of a schema is repaired just like the text inside
  // it.
  schema.data_source_schemas[bad] = Schema{};
  tfplugin5::GetProviderSchema_Response schema_wire;
  ToWire(schema, &schema_wire);
  EXPECT_EQ(schema_wire.provider().block().description(), fixed);
  const tfplugin5::Schema_Attribute& a = schema_wire.provider().block().attributes(0);
  // Joined so that one comparison covers all three fields; a byte left unrepaired in any of them
  // makes it fail.
  EXPECT_EQ(a.name() + a.description() + a.deprecation_message(), fixed + fixed + fixed);
  EXPECT_EQ(schema_wire.data_source_schemas().count(fixed), 1u);

  ImportResourceStateResponse imported;
  // The same bad text goes into a string field and a bytes field, which must be treated
  // differently.
  imported.imported_resources.push_back({bad, std::nullopt, bad});
  tfplugin5::ImportResourceState_Response imported_wire;
  ToWire(imported, &imported_wire);
  EXPECT_EQ(imported_wire.imported_resources(0).type_name(), fixed);
  EXPECT_EQ(imported_wire.imported_resources(0).private_(), bad) << "bytes, not text: kept as they are";
  std::string serialized;
  // The trip through the serialized form shows that the receiving side accepts the repaired text
  // as well.
  EXPECT_TRUE(read.SerializeToString(&serialized));
  tfplugin5::ReadDataSource_Response parsed;
  EXPECT_TRUE(parsed.ParseFromString(serialized));
}

// A value field is on the wire only when the record holds a value: an absent
// one stays absent (Terraform 0.13 fails on a present, empty value), a null
// one goes as msgpack nil.
TEST(Convert, ValueFieldsAreSentOnlyWhenPresent) {
  struct Case {
    const char* name;
    std::optional<DynamicValue> value;
  };
  const DynamicValue null{"\xc0", ""};
  for (const Case& c :
       {Case{"absent", std::nullopt}, Case{"null", null}, Case{"object", DynamicValue{"\x80", ""}}}) {
    SCOPED_TRACE(c.name);
    // (has the field, its msgpack) for each response that carries a value.
    std::vector<std::pair<bool, std::string>> sent;
    {
      // Each block has a message of its own, so a field set by one response cannot make another
      // look present.
      tfplugin5::ReadDataSource_Response wire;
      ToWire(ReadDataSourceResponse{c.value, {}}, &wire);
      sent.emplace_back(wire.has_state(), wire.state().msgpack());
    }
    {
      tfplugin5::ReadResource_Response wire;
      ToWire(ReadResourceResponse{c.value, {}, "p"}, &wire);
      sent.emplace_back(wire.has_new_state(), wire.new_state().msgpack());
    }
    {
      tfplugin5::PlanResourceChange_Response wire;
      PlanResourceChangeResponse r;
      r.planned_state = c.value;
      ToWire(r, &wire);
      sent.emplace_back(wire.has_planned_state(), wire.planned_state().msgpack());
    }
    {
      tfplugin5::ApplyResourceChange_Response wire;
      ToWire(ApplyResourceChangeResponse{c.value, "p", {}}, &wire);
      sent.emplace_back(wire.has_new_state(), wire.new_state().msgpack());
    }
    {
      tfplugin5::UpgradeResourceState_Response wire;
      ToWire(UpgradeResourceStateResponse{c.value, {}}, &wire);
      sent.emplace_back(wire.has_upgraded_state(), wire.upgraded_state().msgpack());
    }
    {
      tfplugin5::ImportResourceState_Response wire;
      ImportResourceStateResponse r;
      // The imported resource itself is always sent; only its state may be missing. Hence the
      // count of 1 below even for the absent case.
      r.imported_resources.push_back({"quern_agent", c.value, "pp"});
      ToWire(r, &wire);
      ASSERT_EQ(wire.imported_resources_size(), 1);
      sent.emplace_back(wire.imported_resources(0).has_state(), wire.imported_resources(0).state().msgpack());
    }
    for (const auto& [present, msgpack] : sent) {
      EXPECT_EQ(present, c.value.has_value());
      // Reading an unset message gives its default, whose msgpack is empty. An absent value is
      // therefore compared with "", and it is the presence flag above that tells it from a value
      // that was sent empty.
      EXPECT_EQ(msgpack, c.value ? c.value->msgpack : "");
    }
  }
}

}  // namespace
}  // namespace plugin::convert
