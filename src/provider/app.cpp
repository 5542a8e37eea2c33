// quern_app: a shortcut to an application inside the workspace, proxied,
// opened on the client or run in a terminal.
#include <re2/re2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "provider/attachment_schema.h"
#include "provider/definitions.h"
#include "provider/helpers/validate_url.h"
#include "provider/provider.h"
#include "support/goformat.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Attribute;
using framework::Diagnostics;
using framework::NestedBlock;
using framework::Type;
using framework::Value;

constexpr char kSlugPattern[] = "^[a-z0-9](-?[a-z0-9])*$";

// Built while the process starts, before any call is served.
const RE2 slugRegex(kSlugPattern);

// A diagnostic validator of a string attribute: `check` returns the error
// text for a rejected value. The guard covers values that are not texts.
framework::DiagnosticValidator textCheck(
    std::function<std::optional<std::string>(const std::string&)> check) {
  return [check = std::move(check)](const Value& value, const framework::AttributePath&) -> Diagnostics {
    if (!value.is_known() || value.type().kind() != Type::Kind::String) {
      return {framework::ErrorDiagnostic("expected string, got " + framework::GoTypeName(value))};
    }
    if (std::optional<std::string> failure = check(value.as_string())) {
      return {framework::ErrorDiagnostic(std::move(*failure))};
    }
    return {};
  };
}

std::optional<std::string> checkSlug(const std::string& slug) {
  if (RE2::FullMatch(slug, slugRegex)) return std::nullopt;
  return "invalid \"quern_app\" slug, must be a valid hostname (" + support::Quote(kSlugPattern) +
         ", cannot contain two consecutive hyphens or start/end with a hyphen): " + support::Quote(slug);
}

// Limits count bytes of the UTF-8 text.
framework::DiagnosticValidator maxBytes(size_t limit, std::string what) {
  return textCheck([limit, what = std::move(what)](const std::string& text) -> std::optional<std::string> {
    if (text.size() <= limit) return std::nullopt;
    return what + " is too long (max " + std::to_string(limit) + " characters)";
  });
}

std::optional<std::string> checkShare(const std::string& share) {
  if (share == "owner" || share == "authenticated" || share == "public") return std::nullopt;
  return "invalid app share " + support::Quote(share) +
         ", must be one of \"owner\", \"authenticated\", \"public\"";
}

std::optional<std::string> checkOpenIn(const std::string& open_in) {
  if (open_in == "tab" || open_in == "slim-window") return std::nullopt;
  return "invalid \"quern_app\" open_in value, must be one of \"tab\", \"slim-window\": " +
         support::Quote(open_in);
}

bool holdsSomething(const Value& v) {
  if (!v.is_known()) return false;
  if (v.type().kind() == Type::Kind::String) return !v.as_string().empty();
  if (v.type().kind() == Type::Kind::Number) return v.as_int() != 0;
  return false;
}

Diagnostics createApp(framework::ResourceData& data, const framework::Meta&) {
  // The identifier comes first so that a failed create still hands back the object.
  data.SetId(support::NewUuid());
  const Value hidden = data.Get("hidden");
  if (!hidden.is_known() || hidden.type().kind() != Type::Kind::Bool) {
    return errorAsDiagnostics("hidden should be a bool");
  }
  if (!hidden.as_bool()) return {};
  Diagnostics warnings;
  for (const char* name : {"display_name", "icon", "order"}) {
    if (holdsSomething(data.Get(name))) {
      warnings.push_back(framework::WarningDiagnostic(std::string("`") + name + "` set when app is hidden"));
    }
  }
  return warnings;
}

NestedBlock healthcheckBlock() {
  NestedBlock b;
  b.name = "healthcheck";
  b.nesting = NestedBlock::Nesting::Set;
  b.max_items = 1;
  b.force_new = true;
  b.conflicts_with = {"command"};
  b.description = "HTTP check of whether the app is ready.";
  b.block.attributes = {
      replacingArgument(
          "url", Type::String(), true,
          "Address polled over HTTP; a status below 500 within the interval counts as healthy."),
      replacingArgument("interval", Type::Number(), true, "Seconds between two health-check requests."),
      replacingArgument("threshold", Type::Number(), true,
                        "Consecutive failed checks after which the app counts as unhealthy."),
  };
  return b;
}

}  // namespace

framework::Resource appResource() {
  framework::Resource r;
  r.schema.version = 1;
  framework::Block& b = r.schema.block;
  b.description =
      "Declares an app of an agent: a web application proxied from the workspace, an external address "
      "opened on the user's machine, or a command run in a terminal.";

  Attribute slug =
      replacingArgument("slug", Type::String(), true,
                        "Hostname-friendly name used in the app's URLs: lower-case letters, digits and "
                        "single hyphens, not at either end.");
  slug.diagnostic_validator = textCheck(checkSlug);

  Attribute display_name =
      replacingArgument("display_name", Type::String(), false, "Name shown to users; the slug when unset.");
  display_name.diagnostic_validator = maxBytes(64, "display name");

  Attribute command = replacingArgument("command", Type::String(), false,
                                        "Command run in a terminal that opens the app: a new tab in the web "
                                        "interface, a remote shell from the command line.");
  command.conflicts_with = {"url"};

  Attribute url =
      replacingArgument("url", Type::String(), false,
                        "With external set, the address opened on the client; otherwise the local "
                        "address with port and optional path that the workspace proxies.");
  url.conflicts_with = {"command"};

  Attribute external = replacingDefault("external", Value::Bool(false),
                                        "Open url on the client machine instead of proxying it through the "
                                        "workspace.");
  external.conflicts_with = {"healthcheck", "command", "subdomain", "share"};

  Attribute share =
      replacingDefault("share", Value::String("owner"),
                       "Who may open the app: \"owner\", \"authenticated\" (every signed-in user) or "
                       "\"public\" (anyone); site settings may restrict the levels.");
  share.diagnostic_validator = textCheck(checkShare);

  Attribute icon =
      replacingArgument("icon", Type::String(), false,
                        "Address of the app's icon; built-in icons are served under \"/icon/\".");
  icon.validator = helpers::ValidateURL;

  Attribute group =
      replacingArgument("group", Type::String(), false, "Name of the group the app belongs to.");
  group.diagnostic_validator = maxBytes(64, "group name");

  Attribute open_in = replacingDefault("open_in", Value::String("slim-window"),
                                       "Where the app opens: \"tab\" (a new tab of the same window) or "
                                       "\"slim-window\" (a new window without navigation controls).");
  open_in.diagnostic_validator = textCheck(checkOpenIn);

  Attribute tooltip = replacingArgument("tooltip", Type::String(), false,
                                        "Markdown text shown when the user hovers over the app.");
  tooltip.diagnostic_validator = maxBytes(2048, "tooltip");

  b.attributes = {
      replacingArgument("agent_id", Type::String(), true, "The id of the quern_agent the app belongs to."),
      std::move(slug),
      std::move(display_name),
      std::move(command),
      std::move(url),
      std::move(external),
      replacingArgument(
          "subdomain", Type::Bool(), false,
          "Serve the app on a subdomain of its own instead of a path; needs wildcard host names."),
      std::move(share),
      std::move(icon),
      std::move(group),
      replacingArgument("order", Type::Number(), false,
                        "Position in the user interface: lowest first, equal orders sorted by name."),
      replacingDefault("hidden", Value::Bool(false),
                       "Hide the app from the user interface (platform version 2.16 and later)."),
      std::move(open_in),
      std::move(tooltip),
  };
  b.blocks = {healthcheckBlock()};
  r.create = createApp;  // read and delete stay empty: they change nothing
  return r;
}

}  // namespace provider
