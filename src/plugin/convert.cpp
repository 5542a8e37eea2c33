/*
 * Translates between provider records and tfplugin5 messages field by field, keeping no state
 * between calls. The overloads are chosen by argument type and build on one another: a request or
 * response converter handles its own plain fields and hands values, paths, schemas, diagnostics
 * and capabilities to the shared converters. Results for the wire are written in place, into the
 * submessage, list or map that the caller passes by pointer. Large values are moved rather than
 * copied, so a request message is spent once converted. An optional state that is absent leaves
 * its wire field unset.
 */
#include "plugin/convert.h"

#include <utility>

#include "support/utf8.h"

namespace plugin::convert {

// Protobuf refuses invalid UTF-8 in a string field, and Terraform then fails
// the whole call: every string field we fill passes through here.
std::string Text(std::string_view text) { return support::utf8::ForceValid(text); }

namespace {

void ToWire(const SchemaAttribute& attribute, tfplugin5::Schema_Attribute* wire) {
  wire->set_name(Text(attribute.name));
  wire->set_type(Text(attribute.type));
  wire->set_description(Text(attribute.description));
  wire->set_required(attribute.required);
  wire->set_optional(attribute.optional);
  wire->set_computed(attribute.computed);
  wire->set_sensitive(attribute.sensitive);
  // Marks the description as plain text, so Terraform does not take it for Markdown.
  wire->set_description_kind(tfplugin5::PLAIN);
  wire->set_deprecated(attribute.deprecated);
  wire->set_deprecation_message(Text(attribute.deprecation_message));
}

// Declared ahead because blocks and nested blocks convert each other: a nested block holds a
// block, which may hold further nested blocks.
void ToWire(const SchemaBlock& block, tfplugin5::Schema_Block* wire);

void ToWire(const SchemaNestedBlock& nested, tfplugin5::Schema_NestedBlock* wire) {
  wire->set_type_name(Text(nested.type_name));
  // mutable_block creates the child message inside its parent, so the recursion fills the tree in
  // place and goes as deep as the schema is nested.
  ToWire(nested.block, wire->mutable_block());
  // The cast carries the number over unchanged, so the record's nesting enum must keep the
  // protocol's numeric values; a renumbered constant would still compile and send another mode.
  wire->set_nesting(static_cast<tfplugin5::Schema_NestedBlock_NestingMode>(nested.nesting));
  wire->set_min_items(nested.min_items);
  wire->set_max_items(nested.max_items);
}

void ToWire(const SchemaBlock& block, tfplugin5::Schema_Block* wire) {
  wire->set_version(block.version);
  // Each add call appends an empty element and returns it to be filled, so the wire lists keep the
  // order of the record's.
  for (const SchemaAttribute& a : block.attributes) ToWire(a, wire->add_attributes());
  for (const SchemaNestedBlock& b : block.block_types) ToWire(b, wire->add_block_types());
  wire->set_description(Text(block.description));
  wire->set_description_kind(tfplugin5::PLAIN);
  wire->set_deprecated(block.deprecated);
  wire->set_deprecation_message(Text(block.deprecation_message));
}

void ToWire(const std::map<std::string, Schema>& schemas,
            google::protobuf::Map<std::string, tfplugin5::Schema>* wire) {
  // The call needs its qualifier: an unqualified ToWire finds the overloads of this unnamed
  // namespace first and stops there, and the one for Schema is declared outside it. Indexing the
  // wire map creates the entry that is then filled.
  for (const auto& [name, schema] : schemas) convert::ToWire(schema, &(*wire)[Text(name)]);
}

}  // namespace

// Takes both encodings out of the message without copying. Callers reach the value through a
// mutable accessor, which creates a missing submessage, so an absent value and an empty one both
// arrive as two empty strings.
DynamicValue FromWire(tfplugin5::DynamicValue&& wire) {
  return DynamicValue{std::move(*wire.mutable_msgpack()), std::move(*wire.mutable_json())};
}

// Takes the record by value, so a caller that moves it in hands over its buffers. The contents
// skip Text because both wire fields are bytes, and replacing a byte would corrupt the msgpack
// encoding.
void ToWire(DynamicValue value, tfplugin5::DynamicValue* wire) {
  wire->set_msgpack(std::move(value.msgpack));
  wire->set_json(std::move(value.json));
}

// Appends one step per path element, outermost first. A path of attribute "disks", index 0 and
// attribute "size" becomes three steps that set attribute_name, element_key_int and
// attribute_name.
void ToWire(const AttributePath& path, tfplugin5::AttributePath* wire) {
  for (const PathStep& step : path) {
    tfplugin5::AttributePath_Step* s = wire->add_steps();
    // The three selectors share a oneof, so a step carries just the one its kind picks. Index 0
    // set this way still differs from a step with no selector.
    switch (step.kind) {
      case PathStep::Kind::AttributeName:
        s->set_attribute_name(Text(step.name));
        break;
      case PathStep::Kind::ElementKeyString:
        s->set_element_key_string(Text(step.name));
        break;
      case PathStep::Kind::ElementKeyInt:
        s->set_element_key_int(step.index);
        break;
    }
  }
}

// Appends to the list without clearing it, so diagnostics already in the message stay in front.
void ToWire(const Diagnostics& diagnostics, google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* wire) {
  for (const Diagnostic& d : diagnostics) {
    tfplugin5::Diagnostic* w = wire->Add();
    // Converted by number, as the nesting mode is: the record's severities must match the
    // protocol's values.
    w->set_severity(static_cast<tfplugin5::Diagnostic_Severity>(d.severity));
    w->set_summary(Text(d.summary));
    w->set_detail(Text(d.detail));
    // An absent path means the whole body; an empty one would point at nothing.
    if (!d.attribute.empty()) ToWire(d.attribute, w->mutable_attribute());
  }
}

void ToWire(const Schema& schema, tfplugin5::Schema* wire) {
  wire->set_version(schema.version);
  ToWire(schema.block, wire->mutable_block());
}

void ToWire(const ServerCapabilities& capabilities, tfplugin5::ServerCapabilities* wire) {
  wire->set_plan_destroy(capabilities.plan_destroy);
  wire->set_get_provider_schema_optional(capabilities.get_provider_schema_optional);
  wire->set_move_resource_state(capabilities.move_resource_state);
}

// Reads flags only, so the message is left intact. If the client sent no capabilities, the getter
// yields the default message and both flags come out false.
ClientCapabilities FromWire(const tfplugin5::ClientCapabilities& wire) {
  return ClientCapabilities{wire.deferral_allowed(), wire.write_only_attributes_allowed()};
}

PrepareProviderConfigRequest FromWire(tfplugin5::PrepareProviderConfig_Request&& wire) {
  return PrepareProviderConfigRequest{FromWire(std::move(*wire.mutable_config()))};
}

ValidateResourceTypeConfigRequest FromWire(tfplugin5::ValidateResourceTypeConfig_Request&& wire) {
  // The type name is copied through its const getter; only the configuration, which can be large,
  // is moved out.
  return ValidateResourceTypeConfigRequest{wire.type_name(), FromWire(std::move(*wire.mutable_config())),
                                           FromWire(wire.client_capabilities())};
}

ValidateDataSourceConfigRequest FromWire(tfplugin5::ValidateDataSourceConfig_Request&& wire) {
  return ValidateDataSourceConfigRequest{wire.type_name(), FromWire(std::move(*wire.mutable_config()))};
}

// The raw state can come as JSON or as the older flatmap of string pairs. Both are carried over,
// and the one that was not sent stays empty.
UpgradeResourceStateRequest FromWire(tfplugin5::UpgradeResourceState_Request&& wire) {
  UpgradeResourceStateRequest r;
  r.type_name = wire.type_name();
  r.version = wire.version();
  r.raw_state_json = std::move(*wire.mutable_raw_state()->mutable_json());
  // Copied pair by pair, since a protobuf map cannot hand its storage to another container. Moving
  // the JSON out before this leaves the flatmap untouched.
  r.raw_state_flatmap.insert(wire.raw_state().flatmap().begin(), wire.raw_state().flatmap().end());
  return r;
}

ConfigureRequest FromWire(tfplugin5::Configure_Request&& wire) {
  return ConfigureRequest{wire.terraform_version(), FromWire(std::move(*wire.mutable_config())),
                          FromWire(wire.client_capabilities())};
}

ReadResourceRequest FromWire(tfplugin5::ReadResource_Request&& wire) {
  // The accessor ends in an underscore because private is a C++ keyword. The private bytes are
  // moved out whole and not interpreted.
  return ReadResourceRequest{wire.type_name(), FromWire(std::move(*wire.mutable_current_state())),
                             std::move(*wire.mutable_private_()),
                             FromWire(std::move(*wire.mutable_provider_meta())),
                             FromWire(wire.client_capabilities())};
}

PlanResourceChangeRequest FromWire(tfplugin5::PlanResourceChange_Request&& wire) {
  // The initialisers are positional, and prior state, proposed state and configuration share one
  // type: swapping two of them would compile and give the provider the wrong value. Keep them in
  // the order of the record's fields.
  return PlanResourceChangeRequest{wire.type_name(),
                                   FromWire(std::move(*wire.mutable_prior_state())),
                                   FromWire(std::move(*wire.mutable_proposed_new_state())),
                                   FromWire(std::move(*wire.mutable_config())),
                                   std::move(*wire.mutable_prior_private()),
                                   FromWire(std::move(*wire.mutable_provider_meta())),
                                   FromWire(wire.client_capabilities())};
}

ApplyResourceChangeRequest FromWire(tfplugin5::ApplyResourceChange_Request&& wire) {
  // Positional like the plan request, but with the planned state and planned private data in place
  // of the proposed state and prior private data. No client capabilities are passed on here.
  return ApplyResourceChangeRequest{wire.type_name(),
                                    FromWire(std::move(*wire.mutable_prior_state())),
                                    FromWire(std::move(*wire.mutable_planned_state())),
                                    FromWire(std::move(*wire.mutable_config())),
                                    std::move(*wire.mutable_planned_private()),
                                    FromWire(std::move(*wire.mutable_provider_meta()))};
}

ImportResourceStateRequest FromWire(tfplugin5::ImportResourceState_Request&& wire) {
  return ImportResourceStateRequest{wire.type_name(), wire.id(), FromWire(wire.client_capabilities())};
}

ReadDataSourceRequest FromWire(tfplugin5::ReadDataSource_Request&& wire) {
  return ReadDataSourceRequest{wire.type_name(), FromWire(std::move(*wire.mutable_config())),
                               FromWire(std::move(*wire.mutable_provider_meta())),
                               FromWire(wire.client_capabilities())};
}

// Sends type names only, without schemas, so the answer stays small however large the schemas are.
void ToWire(const GetMetadataResponse& response, tfplugin5::GetProviderMetadata_Response* wire) {
  ToWire(response.server_capabilities, wire->mutable_server_capabilities());
  ToWire(response.diagnostics, wire->mutable_diagnostics());
  for (const std::string& name : response.data_sources) wire->add_data_sources()->set_type_name(Text(name));
  for (const std::string& name : response.resources) wire->add_resources()->set_type_name(Text(name));
}

void ToWire(const GetProviderSchemaResponse& response, tfplugin5::GetProviderSchema_Response* wire) {
  ToWire(response.provider, wire->mutable_provider());
  // Resource and data source schemas go through the same map overload, each entry keyed by its
  // type name.
  ToWire(response.resource_schemas, wire->mutable_resource_schemas());
  ToWire(response.data_source_schemas, wire->mutable_data_source_schemas());
  ToWire(response.server_capabilities, wire->mutable_server_capabilities());
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

void ToWire(PrepareProviderConfigResponse response, tfplugin5::PrepareProviderConfig_Response* wire) {
  // Testing first matters because the mutable accessor alone would create the field, and Terraform
  // would receive an empty value instead of none.
  if (response.prepared_config) ToWire(std::move(*response.prepared_config), wire->mutable_prepared_config());
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

// Resources and data sources share this response record; the type of the wire pointer selects the
// overload, here and in the next one.
void ToWire(const ValidateConfigResponse& response, tfplugin5::ValidateResourceTypeConfig_Response* wire) {
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

void ToWire(const ValidateConfigResponse& response, tfplugin5::ValidateDataSourceConfig_Response* wire) {
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

void ToWire(UpgradeResourceStateResponse response, tfplugin5::UpgradeResourceState_Response* wire) {
  if (response.upgraded_state) ToWire(std::move(*response.upgraded_state), wire->mutable_upgraded_state());
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

void ToWire(const ConfigureResponse& response, tfplugin5::Configure_Response* wire) {
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

void ToWire(ReadResourceResponse response, tfplugin5::ReadResource_Response* wire) {
  if (response.new_state) ToWire(std::move(*response.new_state), wire->mutable_new_state());
  ToWire(response.diagnostics, wire->mutable_diagnostics());
  // A bytes field, so the private data is moved over unchanged instead of passing through Text.
  wire->set_private_(std::move(response.private_data));
}

void ToWire(PlanResourceChangeResponse response, tfplugin5::PlanResourceChange_Response* wire) {
  if (response.planned_state) ToWire(std::move(*response.planned_state), wire->mutable_planned_state());
  // Each path gets its own wire message, in the record's order.
  for (const AttributePath& path : response.requires_replace) ToWire(path, wire->add_requires_replace());
  wire->set_planned_private(std::move(response.planned_private));
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

void ToWire(ApplyResourceChangeResponse response, tfplugin5::ApplyResourceChange_Response* wire) {
  if (response.new_state) ToWire(std::move(*response.new_state), wire->mutable_new_state());
  wire->set_private_(std::move(response.private_data));
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

void ToWire(ImportResourceStateResponse response, tfplugin5::ImportResourceState_Response* wire) {
  // The loop variable is a non-const reference so that state and private data can be moved out of
  // the response, which this function owns because it was passed by value.
  for (ImportedResource& r : response.imported_resources) {
    tfplugin5::ImportResourceState_ImportedResource* w = wire->add_imported_resources();
    w->set_type_name(Text(r.type_name));
    if (r.state) ToWire(std::move(*r.state), w->mutable_state());
    w->set_private_(std::move(r.private_data));
  }
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

void ToWire(ReadDataSourceResponse response, tfplugin5::ReadDataSource_Response* wire) {
  // Follows the same rule as the resource states: no state in the record means no field on the
  // wire, while diagnostics are still sent.
  if (response.state) ToWire(std::move(*response.state), wire->mutable_state());
  ToWire(response.diagnostics, wire->mutable_diagnostics());
}

}  // namespace plugin::convert
