// quern_workspace: the workspace build in progress, as the provisioner
// describes it in the environment, plus the deployment's URL and port.
#include <charconv>
#include <string>
#include <string_view>

#include "framework/resource.h"
#include "provider/context_attributes.h"
#include "provider/definitions.h"
#include "provider/helpers/env.h"
#include "provider/provider.h"
#include "support/goformat.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;

// Go's strings.EqualFold against "true": none of its letters has a non-ASCII
// case fold, so an ASCII comparison is exact.
bool equalsTrueIgnoringCase(std::string_view s) {
  constexpr std::string_view kTrue = "true";
  // The length test keeps the index into kTrue in range below and rules out longer text such as
  // "true " with a trailing space.
  if (s.size() != kTrue.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Lowers ASCII capitals only, independent of the locale, so "TRUE" and "True" both match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

// Only the word "true" in some mix of cases counts; "1" or "yes" leaves the flag false, as does an
// empty value.
bool isPrebuiltWorkspace() {
  return equalsTrueIgnoringCase(helpers::OptionalEnv("QUERN_WORKSPACE_IS_PREBUILD"));
}

bool isPrebuiltWorkspaceClaim() {
  return equalsTrueIgnoringCase(helpers::OptionalEnv("QUERN_WORKSPACE_IS_PREBUILD_CLAIM"));
}

// The digits after the host's last colon; a bracketed IPv6 literal ends in
// "]" and so yields none unless a port follows it. Without digits the
// scheme's well-known port stands in.
std::string portText(const support::Url& url) {
  const std::string& host = url.host;
  // The last colon is taken because an IPv6 host holds several: "[::1]:3000" gives "3000", while
  // "[::1]" leaves "1]", which is not all digits, and falls through to the scheme.
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    std::string_view digits = std::string_view(host).substr(colon + 1);
    // Starting from the emptiness test makes a host that ends in a bare colon fall back to the
    // scheme's port instead of returning empty text.
    bool all_digits = !digits.empty();
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) return std::string(digits);
  }
  // Every scheme other than exactly "https" gets 80.
  return url.scheme == "https" ? "443" : "80";
}

// Collects all fields first and calls storeRead last, so each error return leaves before anything
// has been handed over for storing.
framework::Diagnostics readWorkspace(framework::ResourceData& data, const framework::Meta& meta) {
  Fields fields;

  const std::string transition = envOrDefault("QUERN_WORKSPACE_TRANSITION", "start");
  fields.emplace_back("transition", Value::String(transition));
  // Only the exact text "start" gives 1; "stop" and any other transition give 0, so a resource
  // using this as its count is dropped.
  fields.emplace_back("start_count", Value::Int(transition == "start" ? 1 : 0));

  // A claim ends the prebuild state, so it is decided last.
  bool prebuild = isPrebuiltWorkspace();
  bool claim = false;
  if (isPrebuiltWorkspaceClaim()) {
    claim = true;
    prebuild = false;
  }
  // Both prebuild fields come from the same flag after the claim has been applied, so they cannot
  // disagree. With both variables set to "true" the result is prebuild_count 0, is_prebuild false
  // and is_prebuild_claim true.
  fields.emplace_back("prebuild_count", Value::Int(prebuild ? 1 : 0));
  fields.emplace_back("is_prebuild", Value::Bool(prebuild));
  fields.emplace_back("is_prebuild_claim", Value::Bool(claim));

  fields.emplace_back("name", Value::String(envOrDefault("QUERN_WORKSPACE_NAME", "default")));
  // The UUID is generated before the call, even when the variable supplies the identifier and the
  // UUID goes unused.
  const std::string id = envOrDefault("QUERN_WORKSPACE_ID", support::NewUuid());

  // One row for each variable the read cannot do without: the attribute to fill, the variable to
  // read and the text put in front of the error.
  struct TemplateField {
    const char* attribute;
    const char* variable;
    const char* prefix;
  };
  // The order of the rows decides which error is seen when several variables are missing: the
  // first failure ends the read, so the template ID is named before the name and the version.
  for (const TemplateField& t : {
           TemplateField{"template_id", "QUERN_WORKSPACE_TEMPLATE_ID", "template ID is missing: "},
           TemplateField{"template_name", "QUERN_WORKSPACE_TEMPLATE_NAME", "template name is missing: "},
           TemplateField{"template_version", "QUERN_WORKSPACE_TEMPLATE_VERSION",
                         "template version is missing: "},
       }) {
    support::Result<std::string> value = helpers::RequireEnv(t.variable);
    if (!value.ok()) return errorAsDiagnostics(t.prefix + value.error());
    fields.emplace_back(t.attribute, Value::String(value.value()));
  }

  support::Result<const config*> cfg = configFrom(meta);
  if (!cfg.ok()) return errorAsDiagnostics(cfg.error());
  // Refers into the configured value instead of copying it; the pointer in the result is borrowed
  // and must not be freed here.
  const support::Url& url = cfg.value()->URL;
  fields.emplace_back("access_url", Value::String(url.String()));

  const std::string port = portText(url);
  int64_t port_number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  // portText returns nothing but digits, so what can fail here is a number too large for 64 bits,
  // such as twenty nines in a row. The second test insists that the whole text was consumed.
  if (ec != std::errc() || end != port.data() + port.size()) {
    return errorAsDiagnostics("couldn't parse port " + support::Quote(port));
  }
  fields.emplace_back("access_port", Value::Int(port_number));

  return storeRead(data, fields, id);
}

}  // namespace

framework::DataSource workspaceDataSource() {
  framework::DataSource ds;
  ds.schema.version = 1;
  ds.schema.block.description = "Use this data source to get information for the active workspace build.";
  // Each name here is also a key that readWorkspace adds to its fields, three of them through the
  // template table; keep the two lists in step.
  ds.schema.block.attributes = {
      {.name = "transition",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "Either \"start\" or \"stop\". Use this to start/stop resources with \"count\"."},
      {.name = "start_count",
       .type = Type::Number(),
       .presence = framework::Presence::Computed,
       .description = "A computed count based on \"transition\" state. If \"start\", count will equal 1."},
      {.name = "prebuild_count",
       .type = Type::Number(),
       .presence = framework::Presence::Computed,
       .description = "A computed count, equal to 1 if the workspace is a currently unassigned prebuild."},
      {.name = "is_prebuild",
       .type = Type::Bool(),
       .presence = framework::Presence::Computed,
       .description = "Similar to \"prebuild_count\", but a boolean value instead of a count."},
      {.name = "is_prebuild_claim",
       .type = Type::Bool(),
       .presence = framework::Presence::Computed,
       .description = "Indicates whether a prebuilt workspace has just been claimed and this is the first "
                      "apply after that."},
      {.name = "name",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "Name of the workspace."},
      {.name = "template_id",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "ID of the workspace's template."},
      {.name = "template_name",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "Name of the workspace's template."},
      {.name = "template_version",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "Version of the workspace's template."},
      {.name = "access_url",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The access URL of the Quern deployment provisioning this workspace."},
      {.name = "access_port",
       .type = Type::Number(),
       .presence = framework::Presence::Computed,
       .description = "The access port of the Quern deployment provisioning this workspace."},
  };
  ds.read = readWorkspace;
  return ds;
}

}  // namespace provider
