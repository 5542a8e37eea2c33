#include "framework/server.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "framework/json_state.h"
#include "framework/lifecycle.h"
#include "framework/msgpack.h"
#include "framework/protocol_schema.h"
#include "framework/service.h"
#include "support/goformat.h"

namespace framework {

std::unique_ptr<plugin::ProviderService> NewProviderService(Provider provider) {
  return std::make_unique<Service>(std::move(provider));
}

// ---- wire helpers ----

namespace {

std::atomic<unsigned> trims_requested{0};
std::atomic<bool> trimming{false};

// Trims twice after the last large call: once its answer is likely sent,
// and once more for a slow reader. Runs while calls keep asking.
void TrimAfterCalls() {
  for (;;) {
    unsigned seen = trims_requested.load();
    for (auto wait : {std::chrono::milliseconds(250), std::chrono::milliseconds(1000)}) {
      std::this_thread::sleep_for(wait);
      malloc_trim(0);
    }
    if (trims_requested.load() != seen) continue;
    trimming = false;
    // A call that asked just now, and saw this thread still running, is
    // served by this thread unless it started another.
    if (trims_requested.load() == seen || trimming.exchange(true)) return;
  }
}

}  // namespace

ReturnsMemory::~ReturnsMemory() {
  if (!large_) return;
  // Trimmed away from the call, which it would hold up by tens of
  // milliseconds, and after its answer was sent: the buffers that carry a
  // large answer are freed only then.
  trims_requested.fetch_add(1);
  if (!trimming.exchange(true)) std::thread(TrimAfterCalls).detach();
}

size_t Bytes(const plugin::DynamicValue& v) { return v.msgpack.size() + v.json.size(); }

plugin::ServerCapabilities Capabilities() {
  plugin::ServerCapabilities c;
  // Delete does nothing, so Terraform need not ask us to plan it.
  c.plan_destroy = false;
  c.get_provider_schema_optional = false;
  c.move_resource_state = false;
  return c;
}

plugin::AttributePath ToProtocol(const AttributePath& path) {
  plugin::AttributePath out;
  out.reserve(path.steps().size());
  for (const AttributePath::Step& s : path.steps()) {
    plugin::PathStep p;
    switch (s.kind) {
      case AttributePath::Step::Kind::Attribute:
        p.kind = plugin::PathStep::Kind::AttributeName;
        p.name = s.name;
        break;
      case AttributePath::Step::Kind::Index:
        p.kind = plugin::PathStep::Kind::ElementKeyInt;
        p.index = s.index;
        break;
      case AttributePath::Step::Kind::Key:
        p.kind = plugin::PathStep::Kind::ElementKeyString;
        p.name = s.name;
        break;
    }
    out.push_back(std::move(p));
  }
  return out;
}

plugin::Diagnostics ToProtocol(const Diagnostics& diags) {
  plugin::Diagnostics out;
  out.reserve(diags.size());
  for (const Diagnostic& d : diags) {
    plugin::Diagnostic p;
    p.severity = d.severity == Severity::Error ? plugin::Diagnostic::Severity::Error
                                               : plugin::Diagnostic::Severity::Warning;
    // Terraform prints an empty summary as an empty line.
    p.summary =
        d.summary.empty()
            ? "Empty summary: this is always a bug in the provider and should be reported to its developers"
            : d.summary;
    p.detail = d.detail;
    p.attribute = ToProtocol(d.path);
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// A number that no integer attribute holds is the user's value, not a fault
// of the wire: it is reported on its attribute, as validation reports a
// value of the wrong type. The detail names the innermost attribute by its
// dotted key; the path stops at a set, which a path cannot point into.
std::optional<Diagnostic> PlacedNumberFault(const DecodeFault& fault, const Type& type) {
  if (fault.kind != DecodeFault::Kind::Number) return std::nullopt;
  AttributePath path;
  std::string walked, key;
  const Type* t = &type;
  bool in_set = false;
  for (const AttributePath::Step& s : fault.path.steps()) {
    if (!walked.empty()) walked += '.';
    walked += s.kind == AttributePath::Step::Kind::Index ? std::to_string(s.index) : s.name;
    in_set = in_set || t->kind() == Type::Kind::Set;
    if (s.kind == AttributePath::Step::Kind::Attribute) {
      key = walked;
      auto it = t->attributes().find(s.name);
      if (it == t->attributes().end()) return std::nullopt;
      t = &it->second;
      if (!in_set) path = path.Attr(s.name);
    } else {
      t = &t->element();
      if (!in_set) path = s.kind == AttributePath::Step::Kind::Index ? path.Index(s.index) : path.Key(s.name);
    }
  }
  if (key.empty()) return std::nullopt;
  return ErrorDiagnostic(
      "Incorrect attribute value type",
      "Inappropriate value for attribute " + support::Quote(key) + ": " + fault.reason + ".",
      std::move(path));
}

Diagnostic Unreadable(const DecodeFault& fault, const std::string& error, const Type& type,
                      std::string_view what, bool configuration) {
  if (configuration) {
    if (std::optional<Diagnostic> placed = PlacedNumberFault(fault, type)) return std::move(*placed);
  }
  return ErrorDiagnostic("Malformed " + std::string(what),
                         "The " + std::string(what) + " that Terraform sent cannot be read: " + error);
}

bool Decode(const plugin::DynamicValue& in, const Type& type, std::string_view what, bool configuration,
            Value& out, Diagnostics& diags) {
  if (in.is_null()) {
    out = Value::Null(type);
    return true;
  }
  DecodeFault fault;
  support::Result<Value> r =
      in.msgpack.empty() ? DecodeJsonState(in.json, type, &fault) : DecodeMsgpack(in.msgpack, type, &fault);
  if (r.ok()) {
    out = std::move(r.value());
    return true;
  }
  diags.push_back(Unreadable(fault, r.error(), type, what, configuration));
  return false;
}

}  // namespace

bool DecodeValue(const plugin::DynamicValue& in, const Type& type, std::string_view what, Value& out,
                 Diagnostics& diags) {
  return Decode(in, type, what, false, out, diags);
}

bool DecodeConfig(const plugin::DynamicValue& in, const Type& type, std::string_view what, Value& out,
                  Diagnostics& diags) {
  return Decode(in, type, what, true, out, diags);
}

bool CheckValue(const plugin::DynamicValue& in, const Type& type, std::string_view what, Diagnostics& diags) {
  if (in.msgpack.empty()) {
    Value ignored;
    return DecodeValue(in, type, what, ignored, diags);
  }
  DecodeFault fault;
  support::Error error = CheckMsgpack(in.msgpack, type, &fault);
  if (!error) return true;
  diags.push_back(Unreadable(fault, *error, type, what, false));
  return false;
}

plugin::DynamicValue EncodeValue(const Value& v) {
  plugin::DynamicValue out;
  out.msgpack = EncodeMsgpack(v);
  return out;
}

Value Finished(const Block& block, const Value& v) { return NullUnknowns(WithEmptyBlocks(block, v)); }

Value ConfigureRecord(const Block& block, const Value& config) {
  Value object = config.is_null() ? Value::Object(ImpliedType(block), {}) : config;
  return WithStaticDefaults(block, WithEnvDefaults(block, WithEmptyBlocks(block, object)));
}

namespace {

// What the three validate calls answer: the diagnostics of reading the
// configuration, or of checking it by its block.
Diagnostics CheckConfig(const plugin::DynamicValue& in, const Block& block, const Type& type,
                        std::string_view what) {
  Diagnostics diags;
  Value config;
  if (DecodeConfig(in, type, what, config, diags)) diags = ValidateConfig(block, config);
  return diags;
}

}  // namespace

// ---- the service ----

Service::Service(Provider provider) : provider_(std::move(provider)) {
  provider_type_ = ImpliedType(provider_.schema.block);
  schema_.provider = ToProtocolSchema(provider_.schema, false);
  schema_.server_capabilities = Capabilities();
  for (const auto& [name, r] : provider_.resources) {
    ServedType t;
    t.block = WithId(r.schema.block);
    t.type = ImpliedType(t.block);
    t.resource = &r;
    resources_.emplace(name, std::move(t));
    schema_.resource_schemas.emplace(name, ToProtocolSchema(r.schema, true));
  }
  for (const auto& [name, d] : provider_.data_sources) {
    ServedType t;
    t.block = WithId(d.schema.block);
    t.type = ImpliedType(t.block);
    t.data_source = &d;
    data_sources_.emplace(name, std::move(t));
    schema_.data_source_schemas.emplace(name, ToProtocolSchema(d.schema, true));
  }
}

const ServedType* Service::FindResource(const std::string& name, Diagnostics& diags) const {
  auto it = resources_.find(name);
  if (it != resources_.end()) return &it->second;
  diags.push_back(ErrorDiagnostic("Unknown resource type",
                                  "The provider has no resource type " + support::Quote(name) + "."));
  return nullptr;
}

const ServedType* Service::FindDataSource(const std::string& name, Diagnostics& diags) const {
  auto it = data_sources_.find(name);
  if (it != data_sources_.end()) return &it->second;
  diags.push_back(ErrorDiagnostic("Unknown data source type",
                                  "The provider has no data source type " + support::Quote(name) + "."));
  return nullptr;
}

std::shared_ptr<const Meta> Service::CurrentMeta() const {
  std::lock_guard<std::mutex> lock(meta_mutex_);
  return meta_;
}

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
  ResourceData data(block, ConfigureRecord(block, config), config, Value::Null(provider_type_));
  Meta meta;
  if (provider_.configure) {
    auto [m, configure_diags] = provider_.configure(data);
    Append(diags, configure_diags);
    meta = std::move(m);
  }
  if (!HasError(diags)) {
    auto stored = std::make_shared<const Meta>(std::move(meta));
    std::lock_guard<std::mutex> lock(meta_mutex_);
    meta_ = std::move(stored);
  }
  out.diagnostics = ToProtocol(diags);
  return out;
}

plugin::ValidateConfigResponse Service::ValidateResourceTypeConfig(
    const plugin::ValidateResourceTypeConfigRequest& req) {
  ReturnsMemory returns(Bytes(req.config));
  plugin::ValidateConfigResponse out;
  Diagnostics diags;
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
  if (const ServedType* t = FindDataSource(req.type_name, diags)) {
    diags = CheckConfig(req.config, t->block, t->type, "data source configuration");
  }
  out.diagnostics = ToProtocol(diags);
  return out;
}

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
