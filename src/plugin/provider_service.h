// The Provider service as the serving layer hands it on: one method per
// protocol call, with plain C++ records in place of generated protobuf types.
// The serving layer converts wire messages to and from these records; whoever
// implements ProviderService never sees protobuf.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin {

// A value on the wire: msgpack bytes, or JSON bytes (only in raw state).
// In a response a value field is optional: absent is no value at all (what a
// failed call answers), which Terraform 0.13 tells from a present null.
struct DynamicValue {
  std::string msgpack;
  std::string json;
  bool empty() const { return msgpack.empty() && json.empty(); }
  // Null on the wire: no bytes at all, or msgpack nil. Msgpack is read
  // first; JSON comes only in a stored state, which is never null.
  bool is_null() const { return msgpack.empty() ? json.empty() : msgpack == std::string_view("\xc0", 1); }
};

struct PathStep {
  enum class Kind { AttributeName, ElementKeyString, ElementKeyInt };
  Kind kind = Kind::AttributeName;
  std::string name;  // attribute name or string key
  int64_t index = 0;
};
using AttributePath = std::vector<PathStep>;

struct Diagnostic {
  enum class Severity { Invalid = 0, Error = 1, Warning = 2 };
  Severity severity = Severity::Error;
  std::string summary;
  std::string detail;
  AttributePath attribute;  // empty: the diagnostic concerns the whole body
};
using Diagnostics = std::vector<Diagnostic>;

struct SchemaAttribute {
  std::string name;
  std::string type;  // compact JSON type constraint, e.g. "string", ["list","string"]
  std::string description;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool deprecated = false;
  std::string deprecation_message;
};

struct SchemaNestedBlock;

struct SchemaBlock {
  int64_t version = 0;
  std::vector<SchemaAttribute> attributes;
  std::vector<SchemaNestedBlock> block_types;
  std::string description;
  bool deprecated = false;
  std::string deprecation_message;
};

struct SchemaNestedBlock {
  enum class Nesting { Invalid = 0, Single = 1, List = 2, Set = 3, Map = 4, Group = 5 };
  std::string type_name;
  SchemaBlock block;
  Nesting nesting = Nesting::List;
  int64_t min_items = 0;
  int64_t max_items = 0;
};

struct Schema {
  int64_t version = 0;
  SchemaBlock block;
};

struct ServerCapabilities {
  bool plan_destroy = false;
  bool get_provider_schema_optional = false;
  bool move_resource_state = false;
};

struct ClientCapabilities {
  bool deferral_allowed = false;
  bool write_only_attributes_allowed = false;
};

struct GetMetadataResponse {
  ServerCapabilities server_capabilities;
  Diagnostics diagnostics;
  std::vector<std::string> data_sources;
  std::vector<std::string> resources;
};

struct GetProviderSchemaResponse {
  Schema provider;
  std::map<std::string, Schema> resource_schemas;
  std::map<std::string, Schema> data_source_schemas;
  ServerCapabilities server_capabilities;
  Diagnostics diagnostics;
};

struct PrepareProviderConfigRequest {
  DynamicValue config;
};
struct PrepareProviderConfigResponse {
  std::optional<DynamicValue> prepared_config;  // omitted when not set
  Diagnostics diagnostics;
};

struct ValidateResourceTypeConfigRequest {
  std::string type_name;
  DynamicValue config;
  ClientCapabilities client_capabilities;
};
struct ValidateDataSourceConfigRequest {
  std::string type_name;
  DynamicValue config;
};
struct ValidateConfigResponse {
  Diagnostics diagnostics;
};

struct UpgradeResourceStateRequest {
  std::string type_name;
  int64_t version = 0;
  std::string raw_state_json;
  std::map<std::string, std::string> raw_state_flatmap;
};
struct UpgradeResourceStateResponse {
  std::optional<DynamicValue> upgraded_state;
  Diagnostics diagnostics;
};

struct ConfigureRequest {
  std::string terraform_version;
  DynamicValue config;
  ClientCapabilities client_capabilities;
};
struct ConfigureResponse {
  Diagnostics diagnostics;
};

struct ReadResourceRequest {
  std::string type_name;
  DynamicValue current_state;
  std::string private_data;
  DynamicValue provider_meta;
  ClientCapabilities client_capabilities;
};
struct ReadResourceResponse {
  std::optional<DynamicValue> new_state;
  Diagnostics diagnostics;
  std::string private_data;
};

struct PlanResourceChangeRequest {
  std::string type_name;
  DynamicValue prior_state;
  DynamicValue proposed_new_state;
  DynamicValue config;
  std::string prior_private;
  DynamicValue provider_meta;
  ClientCapabilities client_capabilities;
};
struct PlanResourceChangeResponse {
  std::optional<DynamicValue> planned_state;
  std::vector<AttributePath> requires_replace;
  std::string planned_private;
  Diagnostics diagnostics;
};

struct ApplyResourceChangeRequest {
  std::string type_name;
  DynamicValue prior_state;
  DynamicValue planned_state;
  DynamicValue config;
  std::string planned_private;
  DynamicValue provider_meta;
};
struct ApplyResourceChangeResponse {
  std::optional<DynamicValue> new_state;
  std::string private_data;
  Diagnostics diagnostics;
};

struct ImportResourceStateRequest {
  std::string type_name;
  std::string id;
  ClientCapabilities client_capabilities;
};
struct ImportedResource {
  std::string type_name;
  std::optional<DynamicValue> state;
  std::string private_data;
};
struct ImportResourceStateResponse {
  std::vector<ImportedResource> imported_resources;
  Diagnostics diagnostics;
};

struct ReadDataSourceRequest {
  std::string type_name;
  DynamicValue config;
  DynamicValue provider_meta;
  ClientCapabilities client_capabilities;
};
struct ReadDataSourceResponse {
  std::optional<DynamicValue> state;
  Diagnostics diagnostics;
};

// Implemented by the provider framework. Calls may arrive concurrently from
// several gRPC threads; implementations must be safe for that.
class ProviderService {
 public:
  virtual ~ProviderService() = default;

  virtual GetMetadataResponse GetMetadata() = 0;
  virtual GetProviderSchemaResponse GetProviderSchema() = 0;
  virtual PrepareProviderConfigResponse PrepareProviderConfig(const PrepareProviderConfigRequest&) = 0;
  virtual ValidateConfigResponse ValidateResourceTypeConfig(const ValidateResourceTypeConfigRequest&) = 0;
  virtual ValidateConfigResponse ValidateDataSourceConfig(const ValidateDataSourceConfigRequest&) = 0;
  virtual UpgradeResourceStateResponse UpgradeResourceState(const UpgradeResourceStateRequest&) = 0;
  virtual ConfigureResponse Configure(const ConfigureRequest&) = 0;
  // By value: a state that needs no refresh goes back as it came.
  virtual ReadResourceResponse ReadResource(ReadResourceRequest) = 0;
  virtual PlanResourceChangeResponse PlanResourceChange(const PlanResourceChangeRequest&) = 0;
  virtual ApplyResourceChangeResponse ApplyResourceChange(const ApplyResourceChangeRequest&) = 0;
  virtual ImportResourceStateResponse ImportResourceState(const ImportResourceStateRequest&) = 0;
  // By value: the configuration's bytes, as large as a message may be, can
  // go as soon as they are read.
  virtual ReadDataSourceResponse ReadDataSource(ReadDataSourceRequest) = 0;
  // Terraform asks the provider to cancel running work; an empty result means success.
  virtual std::string Stop() = 0;
};

}  // namespace plugin
