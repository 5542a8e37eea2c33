// The provider service: the protocol's calls answered from a Provider
// definition. One file per call group: server.cpp (schema, metadata,
// validation, configuration, import), plan.cpp, apply.cpp, read.cpp,
// upgrade.cpp; what they share in service.cpp, and the conversions from
// and to the serving layer's records in wire.h.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/diagnostics.h"
#include "framework/resource.h"
#include "framework/schema.h"
#include "plugin/provider_service.h"

namespace framework {

// A type as served: its block with the framework's "id" and the implied type.
struct ServedType {
  Block block;
  Type type;
  const Resource* resource = nullptr;
  const DataSource* data_source = nullptr;
};

class Service final : public plugin::ProviderService {
 public:
  explicit Service(Provider provider);

  plugin::GetMetadataResponse GetMetadata() override;
  plugin::GetProviderSchemaResponse GetProviderSchema() override;
  plugin::PrepareProviderConfigResponse PrepareProviderConfig(
      const plugin::PrepareProviderConfigRequest&) override;
  plugin::ValidateConfigResponse ValidateResourceTypeConfig(
      const plugin::ValidateResourceTypeConfigRequest&) override;
  plugin::ValidateConfigResponse ValidateDataSourceConfig(
      const plugin::ValidateDataSourceConfigRequest&) override;
  plugin::UpgradeResourceStateResponse UpgradeResourceState(
      const plugin::UpgradeResourceStateRequest&) override;
  plugin::ConfigureResponse Configure(const plugin::ConfigureRequest&) override;
  plugin::ReadResourceResponse ReadResource(plugin::ReadResourceRequest) override;
  plugin::PlanResourceChangeResponse PlanResourceChange(const plugin::PlanResourceChangeRequest&) override;
  plugin::ApplyResourceChangeResponse ApplyResourceChange(const plugin::ApplyResourceChangeRequest&) override;
  plugin::ImportResourceStateResponse ImportResourceState(const plugin::ImportResourceStateRequest&) override;
  plugin::ReadDataSourceResponse ReadDataSource(plugin::ReadDataSourceRequest) override;
  std::string Stop() override;

 private:
  const ServedType* FindResource(const std::string& name, Diagnostics& diags) const;
  const ServedType* FindDataSource(const std::string& name, Diagnostics& diags) const;
  // The configured value; empty before Configure.
  std::shared_ptr<const Meta> CurrentMeta() const;

  Provider provider_;
  Type provider_type_;
  std::map<std::string, ServedType> resources_;
  std::map<std::string, ServedType> data_sources_;
  plugin::GetProviderSchemaResponse schema_;

  mutable std::mutex meta_mutex_;
  std::shared_ptr<const Meta> meta_;
};

// Declared in a call that takes values: after a call with large ones, the
// memory they took goes back to the system, which malloc would otherwise
// keep for the process.
class ReturnsMemory {
 public:
  explicit ReturnsMemory(size_t value_bytes) : large_(value_bytes >= kLarge) {}
  ~ReturnsMemory();
  ReturnsMemory(const ReturnsMemory&) = delete;
  ReturnsMemory& operator=(const ReturnsMemory&) = delete;

 private:
  static constexpr size_t kLarge = size_t{1} << 20;
  bool large_;
};

}  // namespace framework
