// quern_agent: the agent that runs in the workspace; its token and init script
// are computed anew on every create and read.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/validators.h"
#include "provider/agent_init_script.h"
#include "provider/agent_token.h"
#include "provider/definitions.h"
#include "provider/provider.h"
#include "support/goformat.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Attribute;
using framework::Block;
using framework::NestedBlock;
using framework::PlainValidator;
using framework::Type;
using framework::Value;

enum class Presence { Required, Optional };

// Every argument of the agent replaces it when it changes.
Attribute argument(std::string name, Type type, Presence presence, std::string description,
                   PlainValidator validator = nullptr, std::optional<Value> default_value = std::nullopt) {
  Attribute a;
  a.name = std::move(name);
  a.type = std::move(type);
  a.required = presence == Presence::Required;
  a.optional = presence == Presence::Optional;
  a.force_new = true;
  a.description = std::move(description);
  a.validator = std::move(validator);
  a.default_value = std::move(default_value);
  return a;
}

NestedBlock setBlock(std::string name, int64_t max_items, std::string description, Block block) {
  NestedBlock b;
  b.name = std::move(name);
  b.nesting = NestedBlock::Nesting::Set;
  b.max_items = max_items;
  b.force_new = true;
  b.description = std::move(description);
  b.block = std::move(block);
  return b;
}

framework::Diagnostics validateVolumePath(const Value& value, const framework::AttributePath&) {
  if (!value.is_known()) return {};
  if (value.type().kind() != Type::Kind::String)
    return {framework::ErrorDiagnostic("volume path must be a string")};
  const std::string& path = value.as_string();
  if (path.empty()) return {framework::ErrorDiagnostic("volume path must not be empty")};
  if (path.front() != '/') return {framework::ErrorDiagnostic("volume path must be an absolute path")};
  return {};
}

Block metadataBlock() {
  Block b;
  b.description = "A metadata item that the agent collects by running a script.";
  b.attributes = {
      argument("key", Type::String(), Presence::Required, "Key of the item, unique within the agent."),
      argument("display_name", Type::String(), Presence::Optional, "User-facing name of the value."),
      argument("script", Type::String(), Presence::Required, "Script that retrieves the item's value."),
      argument("interval", Type::Number(), Presence::Required, "Seconds between refreshes of the item."),
      argument("timeout", Type::Number(), Presence::Optional,
               "Longest time in seconds that the script may run."),
      argument("order", Type::Number(), Presence::Optional,
               "Position of the item in the user interface: lowest first, equal orders sorted by key."),
  };
  return b;
}

Block displayAppsBlock() {
  Block b;
  b.description = "Built-in apps shown in the agent bar.";
  b.attributes = {
      argument("vscode", Type::Bool(), Presence::Optional, "Show the VS Code desktop app.", nullptr,
               Value::Bool(true)),
      argument("vscode_insiders", Type::Bool(), Presence::Optional, "Show the VS Code Insiders app.", nullptr,
               Value::Bool(false)),
      argument("web_terminal", Type::Bool(), Presence::Optional, "Show the web terminal app.", nullptr,
               Value::Bool(true)),
      argument("port_forwarding_helper", Type::Bool(), Presence::Optional,
               "Show the port-forwarding helper button.", nullptr, Value::Bool(true)),
      argument("ssh_helper", Type::Bool(), Presence::Optional, "Show the SSH helper button.", nullptr,
               Value::Bool(true)),
  };
  return b;
}

// The block an agent gets when its template writes none.
Value defaultDisplayApps() {
  return Value::Object({
      {"vscode", Value::Bool(true)},
      {"vscode_insiders", Value::Bool(false)},
      {"web_terminal", Value::Bool(true)},
      {"port_forwarding_helper", Value::Bool(true)},
      {"ssh_helper", Value::Bool(true)},
  });
}

Block resourcesMonitoringBlock() {
  Block memory;
  memory.attributes = {
      argument("enabled", Type::Bool(), Presence::Required, "Memory monitoring on or off."),
      argument("threshold", Type::Number(), Presence::Required,
               "Memory usage in percent at which an alert is raised.", framework::IntRange(0, 100)),
  };
  Block volume;
  Attribute path = argument("path", Type::String(), Presence::Required, "Path of the volume to monitor.");
  path.diagnostic_validator = validateVolumePath;
  volume.attributes = {
      std::move(path),
      argument("enabled", Type::Bool(), Presence::Required, "Monitoring of this volume on or off."),
      argument("threshold", Type::Number(), Presence::Required,
               "Usage of the volume in percent at which an alert is raised.", framework::IntRange(0, 100)),
  };
  Block b;
  b.description = "Resource-usage alerts of the agent.";
  b.blocks = {
      setBlock("memory", 1, "Alert on memory usage.", std::move(memory)),
      setBlock("volume", 0, "Alert on the usage of a volume.", std::move(volume)),
  };
  return b;
}

// Null or not yet known: nothing to look at.
bool holdsNothing(const Value& v) { return !v.is_known() || v.elements().empty(); }
// Null or known without elements; a value still unknown may yet hold some.
bool isEmpty(const Value& v) {
  return v.is_null() || (v.is_known() && v.type().is_collection() && v.elements().empty());
}

std::string unexpectedType(const Value& v, std::string_view what) {
  return "unexpected type " + framework::GoTypeName(v) + " for " + std::string(what);
}

bool isKnownOf(const Value& v, Type::Kind kind) { return v.is_known() && v.type().kind() == kind; }

// An attribute of a record; a missing one reads as Go's nil.
Value field(const Value& record, const std::string& name) {
  auto it = record.entries().find(name);
  return it == record.entries().end() ? Value() : it->second;
}

// The first text of attribute `name` that two blocks share, as `duplicate`
// and the quoted text; a block or value of another kind gets its guard,
// named by `block_noun` and `value_noun`.
std::optional<std::string> firstRepeat(const std::vector<Value>& blocks, const std::string& name,
                                       std::string_view block_noun, std::string_view value_noun,
                                       std::string_view duplicate) {
  std::set<std::string> seen;
  for (const Value& block : blocks) {
    if (block.is_unknown()) continue;
    if (!isKnownOf(block, Type::Kind::Object))
      return unexpectedType(block, std::string(block_noun) + ", expected map[string]any");
    Value v = field(block, name);
    if (v.type().kind() != Type::Kind::String)
      return unexpectedType(v, std::string(value_noun) + ", expected string");
    if (!v.is_known()) continue;  // decided at apply: nothing to compare yet
    if (!seen.insert(v.as_string()).second) return std::string(duplicate) + support::Quote(v.as_string());
  }
  return std::nullopt;
}

std::optional<std::string> checkMetadataKeys(const Value& metadata) {
  if (!metadata.is_known()) return std::nullopt;
  if (metadata.type().kind() != Type::Kind::List) return unexpectedType(metadata, "metadata, expected []any");
  return firstRepeat(metadata.elements(), "key", "metadata", "metadata key", "duplicate agent metadata key ");
}

// The form of a block written empty: neither a memory nor a volume block.
bool isEmptyMonitoring(const Value& block) {
  if (block.is_null()) return true;
  return isKnownOf(block, Type::Kind::Object) && isEmpty(field(block, "memory")) &&
         isEmpty(field(block, "volume"));
}

std::optional<std::string> checkResourcesMonitoring(const Value& monitoring) {
  if (monitoring.is_unknown()) return std::nullopt;
  if (monitoring.is_known() && monitoring.type().kind() != Type::Kind::Set) {
    return unexpectedType(monitoring, "resources_monitoring, expected []any");
  }
  if (isEmpty(monitoring)) return "developer error: resources_monitoring cannot be empty";
  const Value& first = monitoring.elements().front();
  if (isEmptyMonitoring(first)) return "resources_monitoring must define at least one monitor";
  if (first.is_unknown()) return std::nullopt;
  if (!isKnownOf(first, Type::Kind::Object))
    return unexpectedType(first, "resources_monitoring.0.volume, expected []any");
  Value volumes = field(first, "volume");
  if (volumes.type().kind() != Type::Kind::Set)
    return unexpectedType(volumes, "resources_monitoring.0.volume, expected []any");
  if (!volumes.is_known()) return std::nullopt;
  return firstRepeat(volumes.elements(), "path", "volume", "volume path", "duplicate volume path ");
}

std::optional<std::string> checkAgentPlan(const framework::ResourceDiff& diff, const framework::Meta&) {
  if (diff.HasChange("metadata")) {
    if (auto failure = checkMetadataKeys(diff.Get("metadata"))) return failure;
  }
  if (!diff.HasChange("resources_monitoring")) return std::nullopt;
  return checkResourcesMonitoring(diff.Get("resources_monitoring"));
}

// What create and read compute afresh: the token, the default built-in apps
// and the init script.
framework::Diagnostics computeAgent(framework::ResourceData& data, const framework::Meta& meta) {
  if (auto failure = data.Set("token", Value::String(agentAuthToken(""))))
    return errorAsDiagnostics(*failure);
  if (holdsNothing(data.Get("display_apps"))) {
    Value apps = Value::Set(framework::ImpliedType(displayAppsBlock()), {defaultDisplayApps()});
    if (auto failure = data.Set("display_apps", apps)) return errorAsDiagnostics(*failure);
  }
  return updateInitScript(data, meta);
}

framework::Diagnostics createAgent(framework::ResourceData& data, const framework::Meta& meta) {
  data.SetId(support::NewUuid());
  return computeAgent(data, meta);
}

}  // namespace

framework::Resource agentResource() {
  framework::Resource r;
  r.schema.version = 1;
  Block& b = r.schema.block;
  b.description =
      "Declares an agent: the process that runs inside the workspace and connects back to the platform.";

  Attribute token;
  token.name = "token";
  token.type = Type::String();
  token.computed = true;
  token.sensitive = true;
  token.force_new = true;
  token.description =
      "Token with which the agent authenticates; the agent is given it in the environment variable "
      "QUERN_AGENT_TOKEN.";
  Attribute init_script;
  init_script.name = "init_script";
  init_script.type = Type::String();
  init_script.computed = true;
  init_script.description = "Script to run on start-up of the machine to initialise the agent.";

  b.attributes = {
      argument("arch", Type::String(), Presence::Required, "Architecture the agent runs on.",
               framework::StringOneOf({"amd64", "armv7", "arm64"})),
      argument("os", Type::String(), Presence::Required, "Operating system the agent runs on.",
               framework::StringOneOf({"linux", "darwin", "windows"})),
      argument(
          "auth", Type::String(), Presence::Optional,
          "How the agent authenticates: with its token, or with the instance identity of the named cloud.",
          framework::StringOneOf(
              {"token", "google-instance-identity", "aws-instance-identity", "azure-instance-identity"}),
          Value::String("token")),
      argument("api_key_scope", Type::String(), Presence::Optional,
               "Which platform API routes the agent's token may reach: \"all\" gives full access, "
               "\"no_user_data\" blocks /external-auth, /gitsshkey and /gitauth.",
               framework::StringOneOf({"all", "no_user_data"}), Value::String("all")),
      argument("dir", Type::String(), Presence::Optional,
               "Starting directory of a user's shell session; \"$HOME\" when unset."),
      argument("env", Type::Map(Type::String()), Presence::Optional,
               "Environment variables to set inside the workspace."),
      argument("startup_script", Type::String(), Presence::Optional,
               "Script run after the agent starts; its exit signals that the agent is ready."),
      argument("shutdown_script", Type::String(), Presence::Optional,
               "Script run before the agent stops; its exit signals that the workspace can stop."),
      argument("startup_script_behavior", Type::String(), Presence::Optional,
               "\"blocking\": the workspace is ready once the startup script exits (recommended); "
               "\"non-blocking\": the script may run in the background.",
               framework::StringOneOf({"blocking", "non-blocking"}), Value::String("non-blocking")),
      argument("connection_timeout", Type::Number(), Presence::Optional,
               "Seconds after which an agent that cannot connect is marked as timed out; 0 never marks it.",
               framework::IntMinimum(0), Value::Int(120)),
      argument("troubleshooting_url", Type::String(), Presence::Optional,
               "URL of a document with troubleshooting instructions for the agent."),
      argument("motd_file", Type::String(), Presence::Optional,
               "Path of a file whose text is shown to users who log in over SSH, such as \"/etc/motd\"."),
      argument("order", Type::Number(), Presence::Optional,
               "Position of the agent in the user interface: lowest first, equal orders sorted by name."),
      std::move(token),
      std::move(init_script),
  };

  NestedBlock metadata;
  metadata.name = "metadata";
  metadata.nesting = NestedBlock::Nesting::List;
  metadata.force_new = true;
  metadata.description = "Metadata items that the agent collects (alpha).";
  metadata.block = metadataBlock();

  NestedBlock display_apps =
      setBlock("display_apps", 1, "Built-in apps shown in the agent bar.", displayAppsBlock());
  display_apps.computed = true;
  display_apps.default_elements = std::vector<Value>{defaultDisplayApps()};

  b.blocks = {
      std::move(metadata),
      std::move(display_apps),
      setBlock("resources_monitoring", 1, "Resource-usage alerts of the agent.", resourcesMonitoringBlock()),
  };

  r.create = createAgent;
  r.read = computeAgent;
  r.remove = [](framework::ResourceData&, const framework::Meta&) { return framework::Diagnostics{}; };
  r.plan_check = checkAgentPlan;
  return r;
}

}  // namespace provider
