// Conversions between tfplugin5 wire messages and the records of
// provider_service.h: one function per message and direction. Nothing past
// this file sees a generated protobuf type.
#pragma once

#include <string>
#include <string_view>

#include "plugin/provider_service.h"
#include "tfplugin5.pb.h"

namespace plugin::convert {

// Text made fit for a protobuf string field: invalid UTF-8 bytes become
// U+FFFD. Every string field that the serving layer fills goes through it.
std::string Text(std::string_view text);

// Shared parts.
DynamicValue FromWire(tfplugin5::DynamicValue&& wire);
void ToWire(DynamicValue value, tfplugin5::DynamicValue* wire);
void ToWire(const AttributePath& path, tfplugin5::AttributePath* wire);
void ToWire(const Diagnostics& diagnostics, google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* wire);
void ToWire(const Schema& schema, tfplugin5::Schema* wire);
void ToWire(const ServerCapabilities& capabilities, tfplugin5::ServerCapabilities* wire);
ClientCapabilities FromWire(const tfplugin5::ClientCapabilities& wire);

// Requests, wire to record: the values are taken out of the message, as a
// state may be as large as gRPC lets a message be.
PrepareProviderConfigRequest FromWire(tfplugin5::PrepareProviderConfig_Request&& wire);
ValidateResourceTypeConfigRequest FromWire(tfplugin5::ValidateResourceTypeConfig_Request&& wire);
ValidateDataSourceConfigRequest FromWire(tfplugin5::ValidateDataSourceConfig_Request&& wire);
UpgradeResourceStateRequest FromWire(tfplugin5::UpgradeResourceState_Request&& wire);
ConfigureRequest FromWire(tfplugin5::Configure_Request&& wire);
ReadResourceRequest FromWire(tfplugin5::ReadResource_Request&& wire);
PlanResourceChangeRequest FromWire(tfplugin5::PlanResourceChange_Request&& wire);
ApplyResourceChangeRequest FromWire(tfplugin5::ApplyResourceChange_Request&& wire);
ImportResourceStateRequest FromWire(tfplugin5::ImportResourceState_Request&& wire);
ReadDataSourceRequest FromWire(tfplugin5::ReadDataSource_Request&& wire);

// Responses, record to wire; those that carry values take them over.
void ToWire(const GetMetadataResponse& response, tfplugin5::GetProviderMetadata_Response* wire);
void ToWire(const GetProviderSchemaResponse& response, tfplugin5::GetProviderSchema_Response* wire);
void ToWire(PrepareProviderConfigResponse response, tfplugin5::PrepareProviderConfig_Response* wire);
void ToWire(const ValidateConfigResponse& response, tfplugin5::ValidateResourceTypeConfig_Response* wire);
void ToWire(const ValidateConfigResponse& response, tfplugin5::ValidateDataSourceConfig_Response* wire);
void ToWire(UpgradeResourceStateResponse response, tfplugin5::UpgradeResourceState_Response* wire);
void ToWire(const ConfigureResponse& response, tfplugin5::Configure_Response* wire);
void ToWire(ReadResourceResponse response, tfplugin5::ReadResource_Response* wire);
void ToWire(PlanResourceChangeResponse response, tfplugin5::PlanResourceChange_Response* wire);
void ToWire(ApplyResourceChangeResponse response, tfplugin5::ApplyResourceChange_Response* wire);
void ToWire(ImportResourceStateResponse response, tfplugin5::ImportResourceState_Response* wire);
void ToWire(ReadDataSourceResponse response, tfplugin5::ReadDataSource_Response* wire);

}  // namespace plugin::convert
