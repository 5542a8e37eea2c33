/*
 * A provider with one resource type and one data source that keeps nothing between calls. Its
 * schemas and metadata are constant, while most other calls hand back parts of the request, so a
 * client can compare what it receives with what it sent. Configure also writes to both output
 * streams, which gives the stdio forwarding something to carry. Callers get at the class only
 * through NewProvider, which makes a new object each time.
 */
#include "fixture_provider.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace fixture {
namespace {

using namespace plugin;

// The flags go by position, so false, false, true is an attribute that is computed only. Members
// not set here keep the defaults of SchemaAttribute.
SchemaAttribute Attr(std::string name, std::string type, bool required, bool optional, bool computed) {
  SchemaAttribute a;
  a.name = std::move(name);
  a.type = std::move(type);
  a.required = required;
  a.optional = optional;
  a.computed = computed;
  return a;
}

// Without a path the diagnostic concerns the whole body rather than one attribute.
Diagnostic Error(std::string summary, std::string detail, AttributePath path = {}) {
  return Diagnostic{Diagnostic::Severity::Error, std::move(summary), std::move(detail), std::move(path)};
}

class Provider final : public ProviderService {
 public:
  GetMetadataResponse GetMetadata() override {
    GetMetadataResponse r;
    r.server_capabilities.plan_destroy = true;
    r.data_sources = {"fixture_echo"};
    r.resources = {"fixture_thing"};
    return r;
  }

  GetProviderSchemaResponse GetProviderSchema() override {
    GetProviderSchemaResponse r;
    r.provider.block.attributes.push_back(Attr("url", "\"string\"", false, true, false));
    Schema thing;
    thing.version = 1;
    thing.block.attributes.push_back(Attr("id", "\"string\"", false, false, true));
    thing.block.attributes.push_back(Attr("name", "\"string\"", true, false, false));
    SchemaNestedBlock item;
    item.type_name = "item";
    item.nesting = SchemaNestedBlock::Nesting::List;
    // With at most three items the highest index is 2, the one used in the path of the validation
    // warning.
    item.max_items = 3;
    item.block.attributes.push_back(Attr("tags", "[\"list\",\"string\"]", false, true, false));
    thing.block.block_types.push_back(item);
    // The map gets a copy, so the block has to be in the schema before this line.
    r.resource_schemas["fixture_thing"] = thing;
    Schema echo;
    echo.block.attributes.push_back(Attr("input", "\"string\"", false, true, false));
    r.data_source_schemas["fixture_echo"] = echo;
    r.server_capabilities.plan_destroy = true;
    return r;
  }

  PrepareProviderConfigResponse PrepareProviderConfig(const PrepareProviderConfigRequest& req) override {
    return PrepareProviderConfigResponse{req.config, {}};
  }

  // An unknown type is answered with an error diagnostic, not an exception. For the known type the
  // warning reports the size of the msgpack, so a config of 12 bytes gives "config bytes: 12" and
  // shows that it arrived whole.
  ValidateConfigResponse ValidateResourceTypeConfig(const ValidateResourceTypeConfigRequest& req) override {
    ValidateConfigResponse r;
    if (req.type_name != "fixture_thing") {
      r.diagnostics.push_back(Error("Unknown resource type", req.type_name));
    } else {
      // One path with attribute names, an integer key and a string key, so that the different
      // kinds of step all cross the wire.
      AttributePath path{{PathStep::Kind::AttributeName, "item", 0},
                         {PathStep::Kind::ElementKeyInt, "", 2},
                         {PathStep::Kind::AttributeName, "tags", 0},
                         {PathStep::Kind::ElementKeyString, "k", 0}};
      r.diagnostics.push_back(Diagnostic{Diagnostic::Severity::Warning, "checked",
                                         "config bytes: " + std::to_string(req.config.msgpack.size()), path});
    }
    return r;
  }

  ValidateConfigResponse ValidateDataSourceConfig(const ValidateDataSourceConfigRequest&) override {
    return {};
  }

  UpgradeResourceStateResponse UpgradeResourceState(const UpgradeResourceStateRequest& req) override {
    UpgradeResourceStateResponse r;
    // The old state goes back as JSON, with no msgpack, whatever version the request names.
    r.upgraded_state = DynamicValue{"", req.raw_state_json};
    return r;
  }

  // Writes to standard output and standard error, which Terraform receives
  // through the stdio stream.
  ConfigureResponse Configure(const ConfigureRequest& req) override {
    std::printf("configured by terraform %s\n", req.terraform_version.c_str());
    // Standard output is buffered when it is not a terminal, so without the flush the line could
    // stay in the process.
    std::fflush(stdout);
    const std::string line = "stderr after handshake\n";
    // Writes to the descriptor directly, past the buffers of stdio. The result is kept in a
    // variable only to quiet the warning about ignoring it.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    return {};
  }

  // The request is taken by value so that its state and private data can be moved into the answer
  // without a copy.
  ReadResourceResponse ReadResource(ReadResourceRequest req) override {
    return ReadResourceResponse{std::move(req.current_state), {}, std::move(req.private_data)};
  }

  PlanResourceChangeResponse PlanResourceChange(const PlanResourceChangeRequest& req) override {
    PlanResourceChangeResponse r;
    r.planned_state = req.proposed_new_state;
    // Reported for every plan, whether or not the name has changed.
    r.requires_replace.push_back({{PathStep::Kind::AttributeName, "name", 0}});
    r.planned_private = "planned";
    return r;
  }

  ApplyResourceChangeResponse ApplyResourceChange(const ApplyResourceChangeRequest& req) override {
    // Returns the private data of the request, so a client that passes on its plan gets "planned"
    // back from here.
    return ApplyResourceChangeResponse{req.planned_state, req.planned_private, {}};
  }

  ImportResourceStateResponse ImportResourceState(const ImportResourceStateRequest& req) override {
    ImportResourceStateResponse r;
    // The list of imported resources stays empty; the refusal is in the diagnostic alone.
    r.diagnostics.push_back(Error("Resource Import Not Implemented", req.type_name));
    return r;
  }

  ReadDataSourceResponse ReadDataSource(ReadDataSourceRequest req) override {
    return ReadDataSourceResponse{std::move(req.config), {}};
  }

  std::string Stop() override { return ""; }
};

}  // namespace

std::unique_ptr<ProviderService> NewProvider() { return std::make_unique<Provider>(); }

}  // namespace fixture
