// What the fuzz targets share: the provider served as Terraform reaches it,
// the served types with their value types, and a check that aborts so that
// libFuzzer records the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/conform.h"
#include "framework/msgpack.h"
#include "framework/schema.h"
#include "framework/server.h"
#include "plugin/provider_service.h"
#include "provider/provider.h"

namespace fuzz {

inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

struct ServedType {
  std::string name;
  bool resource = false;
  framework::Block block;  // with the framework's "id"
  framework::Type type;
};

// Every data source and resource of the provider, resources first, in name order.
inline const std::vector<ServedType>& ServedTypes() {
  static const std::vector<ServedType> types = [] {
    std::vector<ServedType> out;
    const framework::Provider p = provider::New();
    for (const auto& [name, r] : p.resources) {
      framework::Block b = framework::WithId(r.schema.block);
      out.push_back({name, true, b, framework::ImpliedType(b)});
    }
    for (const auto& [name, d] : p.data_sources) {
      framework::Block b = framework::WithId(d.schema.block);
      out.push_back({name, false, b, framework::ImpliedType(b)});
    }
    return out;
  }();
  return types;
}

inline plugin::DynamicValue Msgpack(std::string bytes) {
  plugin::DynamicValue v;
  v.msgpack = std::move(bytes);
  return v;
}

// The provider service after Terraform's Configure, as every call after it sees it.
inline plugin::ProviderService& ConfiguredService() {
  static const std::unique_ptr<plugin::ProviderService> service = [] {
    auto s = framework::NewProviderService(provider::New());
    const framework::Provider p = provider::New();
    const framework::Type type = framework::ImpliedType(p.schema.block);
    auto config = framework::Conform(
        framework::Value::Object({{"url", framework::Value::String("https://dev.example.com:8443/quern")}}),
        type);
    Require(config.ok(), "provider configuration conforms");
    plugin::ConfigureRequest req;
    req.terraform_version = "1.5.7";
    req.config = Msgpack(framework::EncodeMsgpack(config.value()));
    Require(s->Configure(req).diagnostics.empty(), "provider configures");
    return s;
  }();
  return *service;
}

inline bool HasError(const plugin::Diagnostics& diags) {
  for (const auto& d : diags) {
    if (d.severity == plugin::Diagnostic::Severity::Error) return true;
  }
  return false;
}

// Every diagnostic has a severity and a summary for Terraform to print.
inline void CheckDiagnostics(const plugin::Diagnostics& diags) {
  for (const auto& d : diags) {
    Require(d.severity != plugin::Diagnostic::Severity::Invalid, "diagnostic has a severity");
    Require(!d.summary.empty(), "diagnostic has a summary");
  }
}

// A value the provider answered without error: it must decode by the
// served type, and when `final` (apply, read) hold no unknown, as Terraform
// checks. Beside an error Terraform reads no value, so none is checked.
inline framework::Value CheckAnswer(const std::optional<plugin::DynamicValue>& answer,
                                    const plugin::Diagnostics& diags, const framework::Type& type,
                                    bool final) {
  CheckDiagnostics(diags);
  if (HasError(diags) || !answer) return framework::Value::Null(type);
  Require(answer->json.empty(), "answers are msgpack");
  if (answer->msgpack.empty()) return framework::Value::Null(type);
  auto decoded = framework::DecodeMsgpack(answer->msgpack, type);
  Require(decoded.ok(), "answer decodes by the served type");
  if (final) Require(decoded.value().is_wholly_known(), "final answer is wholly known");
  return decoded.value();
}

// Splits fuzz input at a separator byte into at most `parts` pieces.
inline std::vector<std::string> Split(std::string_view input, char separator, size_t parts) {
  std::vector<std::string> out;
  while (out.size() + 1 < parts) {
    const size_t cut = input.find(separator);
    if (cut == std::string_view::npos) break;
    out.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  out.emplace_back(input);
  return out;
}

// An environment variable's value cannot hold a NUL byte.
inline std::string EnvText(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

}  // namespace fuzz
