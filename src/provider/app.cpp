// quern_app: a shortcut to an application inside the workspace, proxied,
// opened on the client or run in a terminal.
#include <re2/re2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "provider/definitions.h"
#include "provider/helpers/validate_url.h"
#include "provider/provider.h"
#include "support/goformat.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Diagnostics;
using framework::NestedBlock;
using framework::Type;
using framework::Value;

// Each hyphen must be followed directly by a letter or digit, which rules out doubled and trailing
// hyphens, and the first class rules out a leading one. "code-server" matches; "code--server"
// fails because the first hyphen is followed by another. The pattern sets no limit on length.
constexpr char kSlugPattern[] = "^[a-z0-9](-?[a-z0-9])*$";

// Shorthand for the sample values in the validators' accept and reject lists.
Value S(std::string s) { return Value::String(std::move(s)); }

// A validator of a string attribute: `check` returns the error text for a
// rejected value. The guard covers values that are not texts.
framework::Validator textCheck(std::function<std::optional<std::string>(const std::string&)> check,
                               std::string words, std::vector<Value> accepts, std::vector<Value> rejects) {
  // `words`, `accepts` and `rejects` describe the rule in prose and by example. The check
  // installed below does not consult them, so a change to a rule has to be made in both places.
  framework::Validator v{
      .words = std::move(words), .accepts = std::move(accepts), .rejects = std::move(rejects)};
  // The closure takes ownership of `check`, because it is kept in the validator and runs long
  // after this function has returned.
  v.check_diagnostics = [check = std::move(check)](const Value& value,
                                                   const framework::AttributePath&) -> Diagnostics {
    // This test comes before as_string, so the individual checks can rely on receiving a known
    // string and need no type test of their own.
    if (!value.is_known() || value.type().kind() != Type::Kind::String) {
      return {framework::ErrorDiagnostic("expected string, got " + framework::GoTypeName(value))};
    }
    // An engaged optional means rejection and holds the message; nullopt means the value is
    // accepted.
    if (std::optional<std::string> failure = check(std::string(value.as_string()))) {
      return {framework::ErrorDiagnostic(std::move(*failure))};
    }
    return {};
  };
  return v;
}

// FullMatch requires the whole slug to match, not just a part of it. The message quotes
// kSlugPattern itself, so it follows a change of the pattern, but its wording about hyphens does
// not.
std::optional<std::string> checkSlug(const RE2& slugRegex, const std::string& slug) {
  if (RE2::FullMatch(slug, slugRegex)) return std::nullopt;
  return "invalid \"quern_app\" slug, must be a valid hostname (" + support::Quote(kSlugPattern) +
         ", cannot contain two consecutive hyphens or start/end with a hyphen): " + support::Quote(slug);
}

// Limits count bytes of the UTF-8 text.
framework::Validator maxBytes(size_t limit, std::string what) {
  // size() counts bytes, so with a limit of 64 a text of 32 two-byte letters just fits and one of
  // 33 is refused. The samples sit on the boundary: for 64 they are "" and 64 letters as accepted,
  // 65 letters as rejected. The same limit feeds the check, the message and the description, so
  // they cannot drift apart.
  return textCheck(
      [limit, what = std::move(what)](const std::string& text) -> std::optional<std::string> {
        if (text.size() <= limit) return std::nullopt;
        return what + " is too long (max " + std::to_string(limit) + " characters)";
      },
      "At most " + std::to_string(limit) + " bytes of UTF-8 text.", {S(""), S(std::string(limit, 'a'))},
      {S(std::string(limit + 1, 'a'))});
}

// The comparison is exact, so "Owner" and "" are both refused. The accepted values are repeated in
// the message and in the validator's description and samples in appResource, and a new level has
// to be added to each.
std::optional<std::string> checkShare(const std::string& share) {
  if (share == "owner" || share == "authenticated" || share == "public") return std::nullopt;
  return "invalid app share " + support::Quote(share) +
         ", must be one of \"owner\", \"authenticated\", \"public\"";
}

// Exact comparison again: "Tab" is refused. The default in appResource, "slim-window", has to
// remain one of the values accepted here.
std::optional<std::string> checkOpenIn(const std::string& open_in) {
  if (open_in == "tab" || open_in == "slim-window") return std::nullopt;
  return "invalid \"quern_app\" open_in value, must be one of \"tab\", \"slim-window\": " +
         support::Quote(open_in);
}

// Treats "" and 0 like an absent value, so an explicit order of 0 does not count as set. Values
// that are not known, and kinds other than String and Number, give false; an attribute of another
// kind would need its own branch before createApp could warn about it.
bool holdsSomething(const Value& v) {
  if (!v.is_known()) return false;
  if (v.type().kind() == Type::Kind::String) return !v.as_string().empty();
  if (v.type().kind() == Type::Kind::Number) return v.as_int() != 0;
  return false;
}

// Gives the app a random identifier and then looks for display settings that have no use on a
// hidden app. Apart from the identifier it changes nothing on the record; the other attributes
// stay as configured.
Diagnostics createApp(framework::ResourceData& data, const framework::Meta&) {
  // The identifier comes first so that a failed create still hands back the object.
  data.SetId(support::NewUuid());
  const Value hidden = data.Get("hidden");
  // The schema defaults `hidden` to false, so a known bool is expected here. Checking both
  // conditions first keeps as_bool from being called on anything else.
  if (!hidden.is_known() || hidden.type().kind() != Type::Kind::Bool) {
    return errorAsDiagnostics("hidden should be a bool");
  }
  // For a visible app the display settings are meaningful, so there is nothing to warn about.
  if (!hidden.as_bool()) return {};
  Diagnostics warnings;
  // Each name is tested on its own and the warnings keep this order. A hidden app with an icon and
  // order 3 gets two warnings, first for icon and then for order. They are warnings rather than
  // errors, so the create still succeeds.
  for (const char* name : {"display_name", "icon", "order"}) {
    if (holdsSomething(data.Get(name))) {
      warnings.push_back(framework::WarningDiagnostic(std::string("`") + name + "` set when app is hidden"));
    }
  }
  return warnings;
}

}  // namespace

// Builds the schema and ties it to createApp. Rules about a single value sit in validators, and
// rules between attributes in conflicts_with: command and url exclude each other, healthcheck
// excludes command, and external excludes healthcheck, command, subdomain and share. Only the
// check of display settings on hidden apps is left to createApp.
framework::Resource appResource() {
  // Compiled once, with the provider: before any call is served, and after the handshake line.
  auto slugRegex = std::make_shared<const RE2>(kSlugPattern);
  constexpr auto kRequired = framework::Presence::Required;
  constexpr auto kOptional = framework::Presence::Optional;
  // The block is a set holding at most one element, so it may be left out. Once present, it must
  // give url, interval and threshold, since all three are required and have no defaults.
  NestedBlock healthcheck{
      .name = "healthcheck",
      .nesting = NestedBlock::Nesting::Set,
      .max_items = 1,
      .description = "HTTP check of whether the app is ready.",
      .conflicts_with = {"command"},
      .block = {
          .attributes = {
              {.name = "url",
               .type = Type::String(),
               .presence = kRequired,
               .description =
                   "Address polled over HTTP; a status below 500 within the interval counts as healthy."},
              {.name = "interval",
               .type = Type::Number(),
               .presence = kRequired,
               .description = "Seconds between two health-check requests."},
              {.name = "threshold",
               .type = Type::Number(),
               .presence = kRequired,
               .description = "Consecutive failed checks after which the app counts as unhealthy."},
          }}};
  // Length limits are 64 bytes for display_name and group, and 2048 for tooltip. The attributes
  // agent_id, command, url and order have no validator, so the schema checks only their type,
  // presence and conflicts. The healthcheck block is moved in at the end and must not be used
  // after that.
  framework::Block b{
      .description =
          "Declares an app of an agent: a web application proxied from the workspace, an external "
          "address opened on the user's machine, or a command run in a terminal.",
      .attributes =
          {
              {.name = "agent_id",
               .type = Type::String(),
               .presence = kRequired,
               .description = "The id of the quern_agent the app belongs to."},
              {.name = "slug",
               .type = Type::String(),
               .presence = kRequired,
               .description =
                   "Hostname-friendly name used in the app's URLs: lower-case letters, digits and single "
                   "hyphens, not at either end.",
               .validator = textCheck(
                   [slugRegex](const std::string& slug) { return checkSlug(*slugRegex, slug); },
                   std::string("Must match `") + kSlugPattern + "`.", {S("code-server"), S("a1")},
                   {S(""), S("Code"), S("code--server"), S("-code"), S("code-"), S("code_server")})},
              {.name = "display_name",
               .type = Type::String(),
               .presence = kOptional,
               .description = "Name shown to users; the slug when unset.",
               .validator = maxBytes(64, "display name")},
              {.name = "command",
               .type = Type::String(),
               .presence = kOptional,
               .description =
                   "Command run in a terminal that opens the app: a new tab in the web interface, a remote "
                   "shell from the command line.",
               .conflicts_with = {"url"}},
              {.name = "url",
               .type = Type::String(),
               .presence = kOptional,
               .description =
                   "With external set, the address opened on the client; otherwise the local address with "
                   "port and optional path that the workspace proxies.",
               .conflicts_with = {"command"}},
              {.name = "external",
               .type = Type::Bool(),
               .presence = kOptional,
               .description = "Open url on the client machine instead of proxying it through the workspace.",
               .default_value = Value::Bool(false),
               .conflicts_with = {"healthcheck", "command", "subdomain", "share"}},
              {.name = "subdomain",
               .type = Type::Bool(),
               .presence = kOptional,
               .description =
                   "Serve the app on a subdomain of its own instead of a path; needs wildcard host names."},
              {.name = "share",
               .type = Type::String(),
               .presence = kOptional,
               .description = "Who may open the app: \"owner\", \"authenticated\" (every signed-in user) or "
                              "\"public\" (anyone); site settings may restrict the levels.",
               .default_value = Value::String("owner"),
               .validator = textCheck(
                   checkShare, "Must be one of `owner`, `authenticated` or `public` (case-sensitive).",
                   {S("owner"), S("authenticated"), S("public")}, {S("Owner"), S("private")})},
              {.name = "icon",
               .type = Type::String(),
               .presence = kOptional,
               .description = "Address of the app's icon; built-in icons are served under \"/icon/\".",
               .validator = helpers::URLValidator()},
              {.name = "group",
               .type = Type::String(),
               .presence = kOptional,
               .description = "Name of the group the app belongs to.",
               .validator = maxBytes(64, "group name")},
              {.name = "order",
               .type = Type::Number(),
               .presence = kOptional,
               .description = "Position in the user interface: lowest first, equal orders sorted by name."},
              {.name = "hidden",
               .type = Type::Bool(),
               .presence = kOptional,
               .description = "Hide the app from the user interface (platform version 2.16 and later).",
               .default_value = Value::Bool(false)},
              {.name = "open_in",
               .type = Type::String(),
               .presence = kOptional,
               .description =
                   "Where the app opens: \"tab\" (a new tab of the same window) or \"slim-window\" (a new "
                   "window without navigation controls).",
               .default_value = Value::String("slim-window"),
               .validator = textCheck(checkOpenIn, "Must be `tab` or `slim-window` (case-sensitive).",
                                      {S("tab"), S("slim-window")}, {S("window"), S("Tab")})},
              {.name = "tooltip",
               .type = Type::String(),
               .presence = kOptional,
               .description = "Markdown text shown when the user hovers over the app.",
               .validator = maxBytes(2048, "tooltip")},
          },
      .blocks = {std::move(healthcheck)}};
  // read and delete stay empty: they change nothing
  return {.schema = {.version = 1, .block = std::move(b)}, .create = createApp};
}

}  // namespace provider
