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
DynamicValue FromWire(const tfplugin5::DynamicValue& wire);
void ToWire(const DynamicValue& value, tfplugin5::DynamicValue* wire);
void ToWire(const AttributePath& path, tfplugin5::AttributePath* wire);
void ToWire(const Diagnostics& diagnostics, google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* wire);
void ToWire(const Schema& schema, tfplugin5::Schema* wire);
void ToWire(const ServerCapabilities& capabilities, tfplugin5::ServerCapabilities* wire);
ClientCapabilities FromWire(const tfplugin5::ClientCapabilities& wire);

// Requests, wire to record.
PrepareProviderConfigRequest FromWire(const tfplugin5::PrepareProviderConfig_Request& wire);
ValidateResourceTypeConfigRequest FromWire(const tfplugin5::ValidateResourceTypeConfig_Request& wire);
ValidateDataSourceConfigRequest FromWire(const tfplugin5::ValidateDataSourceConfig_Request& wire);
UpgradeResourceStateRequest FromWire(const tfplugin5::UpgradeResourceState_Request& wire);
ConfigureRequest FromWire(const tfplugin5::Configure_Request& wire);
ReadResourceRequest FromWire(const tfplugin5::ReadResource_Request& wire);
PlanResourceChangeRequest FromWire(const tfplugin5::PlanResourceChange_Request& wire);
ApplyResourceChangeRequest FromWire(const tfplugin5::ApplyResourceChange_Request& wire);
ImportResourceStateRequest FromWire(const tfplugin5::ImportResourceState_Request& wire);
ReadDataSourceRequest FromWire(const tfplugin5::ReadDataSource_Request& wire);

// Responses, record to wire.
void ToWire(const GetMetadataResponse& response, tfplugin5::GetProviderMetadata_Response* wire);
void ToWire(const GetProviderSchemaResponse& response, tfplugin5::GetProviderSchema_Response* wire);
void ToWire(const PrepareProviderConfigResponse& response, tfplugin5::PrepareProviderConfig_Response* wire);
void ToWire(const ValidateConfigResponse& response, tfplugin5::ValidateResourceTypeConfig_Response* wire);
void ToWire(const ValidateConfigResponse& response, tfplugin5::ValidateDataSourceConfig_Response* wire);
void ToWire(const UpgradeResourceStateResponse& response, tfplugin5::UpgradeResourceState_Response* wire);
void ToWire(const ConfigureResponse& response, tfplugin5::Configure_Response* wire);
void ToWire(const ReadResourceResponse& response, tfplugin5::ReadResource_Response* wire);
void ToWire(const PlanResourceChangeResponse& response, tfplugin5::PlanResourceChange_Response* wire);
void ToWire(const ApplyResourceChangeResponse& response, tfplugin5::ApplyResourceChange_Response* wire);
void ToWire(const ImportResourceStateResponse& response, tfplugin5::ImportResourceState_Response* wire);
void ToWire(const ReadDataSourceResponse& response, tfplugin5::ReadDataSource_Response* wire);

}  // namespace plugin::convert
