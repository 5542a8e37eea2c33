// quern_agent: the agent that runs in the workspace; its token and init script
// are computed anew on every create and read.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/typed_reader.h"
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
using framework::Type;
using framework::Value;

constexpr auto kRequired = framework::Presence::Required;
constexpr auto kOptional = framework::Presence::Optional;

// Judges one path by itself; firstRepeat compares the paths of different volumes at plan time. An
// empty list of diagnostics means the path is accepted.
framework::Diagnostics validateVolumePath(const Value& value, const framework::AttributePath&) {
  // A null or still unknown path passes, since there is no text to judge yet; this also keeps
  // as_string from being called without a value.
  if (!value.is_known()) return {};
  if (value.type().kind() != Type::Kind::String)
    return {framework::ErrorDiagnostic("volume path must be a string")};
  const std::string_view path = value.as_string();
  // Must come before the next test, because front() is undefined on an empty string.
  if (path.empty()) return {framework::ErrorDiagnostic("volume path must not be empty")};
  if (path.front() != '/') return {framework::ErrorDiagnostic("volume path must be an absolute path")};
  return {};
}

// Nothing in this schema enforces that keys are unique, since each attribute describes one item
// alone. checkMetadataKeys compares them across the whole list at plan time.
Block metadataBlock() {
  return {.description = "A metadata item that the agent collects by running a script.",
          .attributes = {
              {.name = "key",
               .type = Type::String(),
               .presence = kRequired,
               .description = "Key of the item, unique within the agent."},
              {.name = "display_name",
               .type = Type::String(),
               .presence = kOptional,
               .description = "User-facing name of the value."},
              {.name = "script",
               .type = Type::String(),
               .presence = kRequired,
               .description = "Script that retrieves the item's value."},
              {.name = "interval",
               .type = Type::Number(),
               .presence = kRequired,
               .description = "Seconds between refreshes of the item."},
              {.name = "timeout",
               .type = Type::Number(),
               .presence = kOptional,
               .description = "Longest time in seconds that the script may run."},
              {.name = "order",
               .type = Type::Number(),
               .presence = kOptional,
               .description =
                   "Position of the item in the user interface: lowest first, equal orders sorted by key."},
          }};
}

// Builds one optional on/off attribute that carries a default in every case. defaultDisplayApps
// relies on that when it dereferences default_value for each attribute of the block.
Attribute shownApp(std::string name, std::string description, bool shown) {
  return {.name = std::move(name),
          .type = Type::Bool(),
          .presence = kOptional,
          .description = std::move(description),
          .default_value = Value::Bool(shown)};
}

// The one list of built-in apps. The schema, the default object and the element type used in
// computeAgent are all derived from it, so an app added or switched here changes all three
// together. Each entry has to have a default value.
Block displayAppsBlock() {
  return {.description = "Built-in apps shown in the agent bar.",
          .attributes = {
              shownApp("vscode", "Show the VS Code desktop app.", true),
              shownApp("vscode_insiders", "Show the VS Code Insiders app.", false),
              shownApp("web_terminal", "Show the web terminal app.", true),
              shownApp("port_forwarding_helper", "Show the port-forwarding helper button.", true),
              shownApp("ssh_helper", "Show the SSH helper button.", true),
          }};
}

// The block an agent gets when its template writes none: every app at its default.
const Value& defaultDisplayApps() {
  // Built on the first call and shared afterwards; the language makes this initialisation happen
  // once even when threads race for it. The reference returned stays valid until static objects
  // are destroyed.
  static const Value apps = [] {
    std::map<std::string, Value> shown;
    // Copies each attribute's name and default into the object, which gives for example vscode
    // true and vscode_insiders false. An attribute without a default would make the dereference
    // undefined.
    for (const Attribute& a : displayAppsBlock().attributes) shown.emplace(a.name, *a.default_value);
    return Value::Object(std::move(shown));
  }();
  return apps;
}

// Describes two kinds of alert: at most one for memory, and volume alerts with no limit set on
// their number. Thresholds are percentages checked by IntRange(0, 100). That at least one alert is
// present and that volume paths differ is left to checkResourcesMonitoring.
Block resourcesMonitoringBlock() {
  Block memory{.attributes = {
                   {.name = "enabled",
                    .type = Type::Bool(),
                    .presence = kRequired,
                    .description = "Memory monitoring on or off."},
                   {.name = "threshold",
                    .type = Type::Number(),
                    .presence = kRequired,
                    .description = "Memory usage in percent at which an alert is raised.",
                    .validator = framework::IntRange(0, 100)},
               }};
  // Volumes are elements of a set, where two blocks with the same path but different thresholds
  // are different elements. The set therefore does not rule out a repeated path, and the plan
  // check has to.
  Block volume{
      .attributes = {
          {.name = "path",
           .type = Type::String(),
           .presence = kRequired,
           .description = "Path of the volume to monitor.",
           .validator = {.check_diagnostics = validateVolumePath,
                         .words = "Must be an absolute path (begin with `/`); the volumes of one agent "
                                  "must have different paths (checked at plan).",
                         .accepts = {Value::String("/"), Value::String("/home/quern")},
                         .rejects = {Value::String(""), Value::String("home")}}},
          {.name = "enabled",
           .type = Type::Bool(),
           .presence = kRequired,
           .description = "Monitoring of this volume on or off."},
          {.name = "threshold",
           .type = Type::Number(),
           .presence = kRequired,
           .description = "Usage of the volume in percent at which an alert is raised.",
           .validator = framework::IntRange(0, 100)},
      }};
  return {.description = "Resource-usage alerts of the agent.",
          .blocks = {
              {.name = "memory",
               .nesting = NestedBlock::Nesting::Set,
               .max_items = 1,
               .description = "Alert on memory usage.",
               .block = std::move(memory)},
              {.name = "volume",
               .nesting = NestedBlock::Nesting::Set,
               .description = "Alert on the usage of a volume.",
               .block = std::move(volume)},
          }};
}

// Null or not yet known: nothing to look at.
bool holdsNothing(const Value& v) { return !v.is_known() || v.elements().empty(); }
// Null or known without elements; a value still unknown may yet hold some.
bool isEmpty(const Value& v) {
  // Differs from holdsNothing on a value that is still unknown: holdsNothing says true, this says
  // false. The plan checks need that difference, so that they do not reject a block whose contents
  // are decided later. The collection test comes before elements() is asked for.
  return v.is_null() || (v.is_known() && v.type().is_collection() && v.elements().empty());
}

using framework::TypedReader;

// The first text of attribute `name` that two blocks share, as `duplicate`
// and the quoted text; a block or value of another kind fails the guard,
// named by `block_noun` and `value_noun`.
std::optional<std::string> firstRepeat(TypedReader& guard, const std::vector<Value>& blocks,
                                       const std::string& name, std::string_view block_noun,
                                       std::string_view value_noun, std::string_view duplicate) {
  // Holds the texts met so far; a text that is already in it is the repeat.
  std::set<std::string> seen;
  for (const Value& block : blocks) {
    // A block that is unknown as a whole has no field to compare yet, so it is passed over and the
    // remaining blocks are still checked.
    if (block.is_unknown()) continue;
    if (!guard.IsKnown(block, Type::Kind::Object, block_noun)) return guard.error();
    Value v = TypedReader::Field(block, name);
    // The kind is tested before the text is used, so as_string below is reached only for values
    // the guard accepted as strings.
    if (!guard.Is(v, Type::Kind::String, value_noun)) return guard.error();
    if (!v.is_known()) continue;  // decided at apply: nothing to compare yet
    // emplace reports false in second when the text was already there. For the paths "/a", "/b",
    // "/a" the third insertion fails, and the result is the duplicate wording followed by the
    // quoted "/a". The search ends at the first repeat, so later ones are not reported.
    if (!seen.emplace(v.as_string()).second) return std::string(duplicate) + support::Quote(v.as_string());
  }
  return std::nullopt;
}

// Returns the failure text, or nothing when the list passes. Metadata that is null or still
// unknown passes without a look at its items.
std::optional<std::string> checkMetadataKeys(const Value& metadata) {
  if (!metadata.is_known()) return std::nullopt;
  TypedReader guard(TypedReader::Wording::Assertion);
  if (!guard.Is(metadata, Type::Kind::List, "metadata")) return guard.error();
  return firstRepeat(guard, metadata.elements(), "key", "metadata", "metadata key",
                     "duplicate agent metadata key ");
}

// The form of a block written empty: neither a memory nor a volume block.
bool isEmptyMonitoring(const Value& block) {
  // A null element counts as empty. An unknown one does not, because is_known is false for it and
  // the whole expression below becomes false.
  if (block.is_null()) return true;
  // Both fields must be empty for the block to count as such. If memory is null but volume is
  // still unknown, the block is not called empty, since a volume may yet turn up.
  return block.is_known() && block.type().kind() == Type::Kind::Object &&
         isEmpty(TypedReader::Field(block, "memory")) && isEmpty(TypedReader::Field(block, "volume"));
}

// Works from the outside in: first the set, then its one element, then that element's volumes.
// Each stage deals with unknown values before it reads any contents, and the first failure is
// returned as text.
std::optional<std::string> checkResourcesMonitoring(const Value& monitoring) {
  if (monitoring.is_unknown()) return std::nullopt;
  TypedReader guard(TypedReader::Wording::Assertion);
  // The kind is tested only on a known value. A null one skips the guard and is caught by the
  // empty test that follows.
  if (monitoring.is_known() && !guard.Is(monitoring, Type::Kind::Set, "resources_monitoring"))
    return guard.error();
  // Refuses null as well as a set without elements. Past this line there is at least one element,
  // which front() below requires.
  if (isEmpty(monitoring)) return "developer error: resources_monitoring cannot be empty";
  // Looking at the first element is enough, because the schema sets max_items to 1 for this block.
  const Value& first = monitoring.elements().front();
  if (isEmptyMonitoring(first)) return "resources_monitoring must define at least one monitor";
  // The empty test above lets an unknown element through, so it has to be stopped here, before its
  // fields are read.
  if (first.is_unknown()) return std::nullopt;
  // One guard in Go covers both the element and its volume list.
  constexpr std::string_view kVolumes = "resources_monitoring.0.volume";
  if (!guard.IsKnown(first, Type::Kind::Object, kVolumes, "[]any")) return guard.error();
  Value volumes = TypedReader::Field(first, "volume");
  if (!guard.Is(volumes, Type::Kind::Set, kVolumes)) return guard.error();
  // With only a memory alert defined, volumes may be null, and then there are no paths to compare;
  // the same goes for volumes not yet known.
  if (!volumes.is_known()) return std::nullopt;
  return firstRepeat(guard, volumes.elements(), "path", "volume", "volume path", "duplicate volume path ");
}

// Runs the rules that span several blocks, which validators on single attributes cannot see. It
// reports at most one failure, as the second check is skipped once the first has failed.
framework::Diagnostics checkAgentPlan(const framework::ResourceDiff& diff, const framework::Meta&) {
  std::optional<std::string> failure;
  // Each check runs only when the diff reports a change to its block, so an unchanged block is not
  // judged again, and an absent one raises no complaint about being empty unless the diff counts
  // it as changed.
  if (diff.HasChange("metadata")) failure = checkMetadataKeys(diff.Get("metadata"));
  if (!failure && diff.HasChange("resources_monitoring"))
    failure = checkResourcesMonitoring(diff.Get("resources_monitoring"));
  if (failure) return errorAsDiagnostics(*failure);
  return {};
}

// What create and read compute afresh: the token, the default built-in apps
// and the init script.
framework::Diagnostics computeAgent(framework::ResourceData& data, const framework::Meta& meta) {
  // The order matters to what follows: token and display_apps are stored in data before
  // updateInitScript is handed the same data. A failed Set ends the function at once, and whatever
  // was set before it stays in data.
  if (auto failure = data.Set("token", Value::String(agentAuthToken(""))))
    return errorAsDiagnostics(*failure);
  // True for null, unknown and empty alike, so in each of these cases the defaults are filled in.
  // A block that the template wrote has an element and is left as it is.
  if (holdsNothing(data.Get("display_apps"))) {
    // The element type is implied by the same block that defaultDisplayApps is built from, so the
    // type and the object agree on their fields. It is worked out once and then reused.
    static const Type kAppsType = framework::ImpliedType(displayAppsBlock());
    Value apps = Value::Set(kAppsType, {defaultDisplayApps()});
    if (auto failure = data.Set("display_apps", apps)) return errorAsDiagnostics(*failure);
  }
  // Last step of both create and read; its diagnostics become the result of the whole operation.
  return updateInitScript(data, meta);
}

// Create is a read with a new id in front. Only this function sets the id, so the later reads,
// which go straight to computeAgent, keep it while they compute the token and script again.
framework::Diagnostics createAgent(framework::ResourceData& data, const framework::Meta& meta) {
  data.SetId(support::NewUuid());
  return computeAgent(data, meta);
}

}  // namespace

// Ties the schema to the functions above. The arguments are what a template writes; token and
// init_script are marked Computed and are produced on create and read.
framework::Resource agentResource() {
  // Attributes with a default, such as auth with "token" or connection_timeout with 120, have a
  // value even when the template omits them, and each of these defaults is one that its own
  // validator accepts. Optional attributes without a default, such as dir and env, have no
  // fallback here. The default element of display_apps comes from defaultDisplayApps, the same
  // source computeAgent uses, so both places fill in identical apps.
  Block b{
      .description =
          "Declares an agent: the process that runs inside the workspace and connects back to the platform.",
      .attributes =
          {
              {.name = "arch",
               .type = Type::String(),
               .presence = kRequired,
               .description = "Architecture the agent runs on.",
               .validator = framework::StringOneOf({"amd64", "armv7", "arm64"})},
              {.name = "os",
               .type = Type::String(),
               .presence = kRequired,
               .description = "Operating system the agent runs on.",
               .validator = framework::StringOneOf({"linux", "darwin", "windows"})},
              {.name = "auth",
               .type = Type::String(),
               .presence = kOptional,
               .description = "How the agent authenticates: with its token, or with the instance identity of "
                              "the named cloud.",
               .default_value = Value::String("token"),
               .validator = framework::StringOneOf({"token", "google-instance-identity",
                                                    "aws-instance-identity", "azure-instance-identity"})},
              {.name = "api_key_scope",
               .type = Type::String(),
               .presence = kOptional,
               .description = "Which platform API routes the agent's token may reach: \"all\" gives full "
                              "access, \"no_user_data\" blocks /external-auth, /gitsshkey and /gitauth.",
               .default_value = Value::String("all"),
               .validator = framework::StringOneOf({"all", "no_user_data"})},
              {.name = "dir",
               .type = Type::String(),
               .presence = kOptional,
               .description = "Starting directory of a user's shell session; \"$HOME\" when unset."},
              {.name = "env",
               .type = Type::Map(Type::String()),
               .presence = kOptional,
               .description = "Environment variables to set inside the workspace."},
              {.name = "startup_script",
               .type = Type::String(),
               .presence = kOptional,
               .description = "Script run after the agent starts; its exit signals that the agent is ready."},
              {.name = "shutdown_script",
               .type = Type::String(),
               .presence = kOptional,
               .description =
                   "Script run before the agent stops; its exit signals that the workspace can stop."},
              {.name = "startup_script_behavior",
               .type = Type::String(),
               .presence = kOptional,
               .description = "\"blocking\": the workspace is ready once the startup script exits "
                              "(recommended); \"non-blocking\": the script may run in the background.",
               .default_value = Value::String("non-blocking"),
               .validator = framework::StringOneOf({"blocking", "non-blocking"})},
              {.name = "connection_timeout",
               .type = Type::Number(),
               .presence = kOptional,
               .description = "Seconds after which an agent that cannot connect is marked as timed out; 0 "
                              "never marks it.",
               .default_value = Value::Int(120),
               .validator = framework::IntMinimum(0)},
              {.name = "troubleshooting_url",
               .type = Type::String(),
               .presence = kOptional,
               .description = "URL of a document with troubleshooting instructions for the agent."},
              {.name = "motd_file",
               .type = Type::String(),
               .presence = kOptional,
               .description = "Path of a file whose text is shown to users who log in over SSH, such as "
                              "\"/etc/motd\"."},
              {.name = "order",
               .type = Type::Number(),
               .presence = kOptional,
               .description =
                   "Position of the agent in the user interface: lowest first, equal orders sorted "
                   "by name."},
              {.name = "token",
               .type = Type::String(),
               .presence = framework::Presence::Computed,
               .sensitive = true,
               .description = "Token with which the agent authenticates; the agent is given it in the "
                              "environment variable QUERN_AGENT_TOKEN."},
              {.name = "init_script",
               .type = Type::String(),
               .presence = framework::Presence::Computed,
               .description = "Script to run on start-up of the machine to initialise the agent."},
          },
      .blocks = {
          {.name = "metadata",
           .nesting = NestedBlock::Nesting::List,
           .description = "Metadata items that the agent collects (alpha).",
           .block = metadataBlock()},
          {.name = "display_apps",
           .nesting = NestedBlock::Nesting::Set,
           .max_items = 1,
           .computed = true,
           .description = "Built-in apps shown in the agent bar.",
           .default_elements = std::vector<Value>{defaultDisplayApps()},
           .block = displayAppsBlock()},
          {.name = "resources_monitoring",
           .nesting = NestedBlock::Nesting::Set,
           .max_items = 1,
           .description = "Resource-usage alerts of the agent.",
           .block = resourcesMonitoringBlock()},
      }};
  // read is computeAgent itself, so refreshing an agent renews its computed values. remove returns
  // no diagnostics and touches nothing: the functions here keep the agent only in its resource
  // data, so there is nothing else to take down. plan_check brings in the rules on repeated keys,
  // repeated volume paths and empty monitoring blocks, which the schema alone does not express.
  return {.schema = {.version = 1, .block = std::move(b)},
          .create = createAgent,
          .read = computeAgent,
          .remove = [](framework::ResourceData&, const framework::Meta&) { return framework::Diagnostics{}; },
          .plan_check = checkAgentPlan};
}

}  // namespace provider
