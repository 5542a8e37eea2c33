/*
 * Answers the schema, metadata, validation, configuration and import calls. Type names and schemas
 * come from tables the constructor built, while a call that carries a configuration decodes it
 * against the implied type and then checks it by its block. Configure goes on to run the
 * provider's configure function and, if no error arose, stores the result under meta_mutex_, where
 * CurrentMeta picks it up. Failures are returned as diagnostics in the response.
 */
#include "framework/server.h"

#include <utility>

#include "framework/lifecycle.h"
#include "framework/service.h"
#include "framework/wire.h"
#include "support/goformat.h"

namespace framework {

// The service takes ownership of the definition, and its type tables point into that copy, so the
// copy must not change while the service lives.
std::unique_ptr<plugin::ProviderService> NewProviderService(Provider provider) {
  return std::make_unique<Service>(std::move(provider));
}

namespace {

// What the three validate calls answer: the diagnostics of reading the
// configuration, or of checking it by its block.
Diagnostics CheckConfig(const plugin::DynamicValue& in, const Block& block, const Type& type,
                        std::string_view what) {
  Diagnostics diags;
  Value config;
  // A configuration that does not decode is never validated; the answer is then what decoding
  // reported.
  if (DecodeConfig(in, type, what, config, diags)) diags = ValidateConfig(block, config);
  return diags;
}

}  // namespace

plugin::GetMetadataResponse Service::GetMetadata() {
  plugin::GetMetadataResponse out;
  out.server_capabilities = Capabilities();
  for (const auto& [name, t] : data_sources_) out.data_sources.push_back(name);
  for (const auto& [name, t] : resources_) out.resources.push_back(name);
  return out;
}

plugin::GetProviderSchemaResponse Service::GetProviderSchema() { return schema_; }

plugin::PrepareProviderConfigResponse Service::PrepareProviderConfig(
    const plugin::PrepareProviderConfigRequest& req) {
  plugin::PrepareProviderConfigResponse out;
  // prepared_config stays unset: Terraform does not use it.
  out.diagnostics =
      ToProtocol(CheckConfig(req.config, provider_.schema.block, provider_type_, "provider configuration"));
  return out;
}

plugin::ConfigureResponse Service::Configure(const plugin::ConfigureRequest& req) {
  plugin::ConfigureResponse out;
  Diagnostics diags;
  Value config;
  if (!DecodeConfig(req.config, provider_type_, "provider configuration", config, diags)) {
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  const Block& block = provider_.schema.block;
  // Terraform 0.15 and later skip PrepareProviderConfig for an empty provider
  // block, so the environment default is checked here as well. Warnings were
  // reported by the validation walk already.
  for (Diagnostic& d : ValidateConfig(block, config)) {
    if (d.severity == Severity::Error) diags.push_back(std::move(d));
  }
  if (HasError(diags)) {
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  // The record has defaults applied while the raw configuration stays as written. There is no plan
  // here, so the raw plan is a null of the provider's type.
  ResourceData data(block, ConfigureRecord(block, config), config, Value::Null(provider_type_));
  Meta meta;
  if (provider_.configure) {
    auto [m, configure_diags] = provider_.configure(data);
    Append(diags, configure_diags);
    meta = std::move(m);
  }
  // Warnings do not prevent storing. After an error the previously stored value stays in place.
  // Without a configure function an empty value is stored.
  if (!HasError(diags)) {
    // A new object replaces the old one instead of altering it, so a call that already holds the
    // earlier pointer keeps working with an unchanged value.
    auto stored = std::make_shared<const Meta>(std::move(meta));
    std::lock_guard<std::mutex> lock(meta_mutex_);
    meta_ = std::move(stored);
  }
  out.diagnostics = ToProtocol(diags);
  return out;
}

plugin::ValidateConfigResponse Service::ValidateResourceTypeConfig(
    const plugin::ValidateResourceTypeConfigRequest& req) {
  // Declared first so that it is destroyed after the other locals. It acts only when the
  // configuration has at least 1 << 20 = 1048576 bytes.
  ReturnsMemory returns(Bytes(req.config));
  plugin::ValidateConfigResponse out;
  Diagnostics diags;
  // An unknown type leaves its error in diags and skips the check. A successful lookup adds
  // nothing, so the assignment below loses no diagnostic.
  if (const ServedType* t = FindResource(req.type_name, diags)) {
    diags = CheckConfig(req.config, t->block, t->type, "resource configuration");
  }
  out.diagnostics = ToProtocol(diags);
  return out;
}

plugin::ValidateConfigResponse Service::ValidateDataSourceConfig(
    const plugin::ValidateDataSourceConfigRequest& req) {
  ReturnsMemory returns(Bytes(req.config));
  plugin::ValidateConfigResponse out;
  Diagnostics diags;
  // Data sources have their own table, so one name can serve as both a resource and a data source.
  if (const ServedType* t = FindDataSource(req.type_name, diags)) {
    diags = CheckConfig(req.config, t->block, t->type, "data source configuration");
  }
  out.diagnostics = ToProtocol(diags);
  return out;
}

// Every import ends in an error: an unknown type gets the lookup's error, a known one the text
// below.
plugin::ImportResourceStateResponse Service::ImportResourceState(
    const plugin::ImportResourceStateRequest& req) {
  plugin::ImportResourceStateResponse out;
  Diagnostics diags;
  if (FindResource(req.type_name, diags)) {
    diags.push_back(ErrorDiagnostic("Resource import not supported",
                                    "The resource type " + support::Quote(req.type_name) +
                                        " cannot be imported: its objects exist only in Terraform's state."));
  }
  out.diagnostics = ToProtocol(diags);
  return out;
}

// Calls are short and hold nothing to cancel.
std::string Service::Stop() { return {}; }

}  // namespace framework
