// quern_app: the attribute checks and conflicts as the framework
// runs them, and create with its hidden-app warnings.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "framework/lifecycle.h"
#include "provider/agent_test_support.h"
#include "provider/definitions.h"
#include "provider/resource_test_support.h"

namespace provider {
namespace {

using framework::Severity;
using framework::Type;
using framework::Value;
using testing_support::attributeOf;
using testing_support::blockOf;

// Runs quern_app configurations through validate(), which reports what the schema's checks and
// conflicts find, and through create(), which plans and then applies them. A few tests instead
// call a validator, the planner or the resource's own create directly, to reach inputs the helpers
// would not produce. Cases name just the arguments they are about; appConfig adds an agent and a
// slug and shapes the result after appBlock, the resource's block with the identifier attribute
// added. Findings are tuples, so expected and actual lists are compared whole, message text
// included.
framework::Block appBlock() { return framework::WithId(appResource().schema.block); }

// emplace leaves a key that is already there alone, so a case can bring its own slug: given slug
// "my-app" the configuration keeps "my-app", and "code" is used only when the case says nothing.
Value appConfig(std::map<std::string, Value> given) {
  given.emplace("agent_id", Value::String("agent"));
  given.emplace("slug", Value::String("code"));
  return testing_support::configOf(appBlock(), std::move(given));
}

// The interval grows with the index (5, 6, ...) so that no two blocks are equal. A set holds a
// value once, so two identical blocks could count as one and miss the limit that healthchecks(2)
// is meant to exceed.
Value healthchecks(int count) {
  const Type element = framework::ImpliedType(blockOf(appBlock(), "healthcheck").block);
  std::vector<Value> elements;
  for (int i = 0; i < count; ++i) {
    elements.push_back(Value::Object(element, {{"url", Value::String("http://localhost:8080/healthz")},
                                               {"interval", Value::Int(5 + i)},
                                               {"threshold", Value::Int(6)}}));
  }
  return Value::Set(element, elements);
}

using testing_support::Found;

// Returns an empty list when the configuration is accepted, which is what the tests compare
// against for good values.
std::vector<Found> validate(std::map<std::string, Value> given) {
  return testing_support::validated(appBlock(), appConfig(std::move(given)));
}

// The parameter order differs from the tuple's: path comes before detail here because most
// findings have a summary and a path but no detail, while the tuple holds severity, summary,
// detail, path.
Found error(std::string summary, std::string path, std::string detail = {}) {
  return {Severity::Error, std::move(summary), std::move(detail), std::move(path)};
}

// The slug is pasted in as given, without escaping. A caller whose slug holds a quote or a newline
// has to pass the escaped form, so the value a"b is expected as a\"b.
std::string slugError(const std::string& slug) {
  return "invalid \"quern_app\" slug, must be a valid hostname (\"^[a-z0-9](-?[a-z0-9])*$\", "
         "cannot contain two consecutive hyphens or start/end with a hyphen): \"" +
         slug + "\"";
}

// Create only: every change replaces the app, and nothing is read or deleted.
TEST(AppResource, CreatesOnly) {
  // A hook that is not set converts to false, so giving the resource any of these three makes this
  // test fail.
  const framework::Resource r = appResource();
  EXPECT_FALSE(r.plan_check);
  EXPECT_FALSE(r.read);
  EXPECT_FALSE(r.remove);
}

// In the pattern each hyphen must be followed directly by a letter or digit. "my-app" matches as
// m, y, -a, p, p; "my--app" stops at the second hyphen, "app-" has nothing after its hyphen, and
// "" lacks the mandatory first character.
TEST(AppResource, SlugMustBeAHostnameLabel) {
  for (const char* slug : {"a", "0", "my-app", "a1-b2-c3", "x-0-y"}) {
    EXPECT_EQ(validate({{"slug", Value::String(slug)}}), std::vector<Found>{}) << slug;
  }
  for (const char* slug : {"", "-app", "app-", "my--app", "My-App", "my_app", "my.app"}) {
    EXPECT_EQ(validate({{"slug", Value::String(slug)}}), std::vector<Found>{error(slugError(slug), "slug")})
        << slug;
  }
  // The rejected value is quoted with escapes; "$" does not match before a final newline.
  EXPECT_EQ(validate({{"slug", Value::String("a\"b")}}),
            std::vector<Found>{error(slugError("a\\\"b"), "slug")});
  EXPECT_EQ(validate({{"slug", Value::String("app\n")}}),
            std::vector<Found>{error(slugError("app\\n"), "slug")});
}

// The multi-byte cases tell bytes from characters. 22 euro signs are 22 characters but 66 bytes,
// over the limit of 64, while 21 make 63 and pass. For the tooltip, 2046 letters and one euro sign
// are 2047 characters but 2049 bytes, one over 2048.
TEST(AppResource, LengthLimitsCountBytes) {
  const std::string three_bytes = "\xe2\x82\xac";  // one character, three bytes
  std::string euros22;
  for (int i = 0; i < 22; ++i) euros22 += three_bytes;
  std::string euros21;
  for (int i = 0; i < 21; ++i) euros21 += three_bytes;
  struct Case {
    std::string attribute;
    std::string value;
    std::string error;  // empty: accepted
  };
  const std::string display = "display name is too long (max 64 characters)";
  const std::string group = "group name is too long (max 64 characters)";
  const std::string tooltip = "tooltip is too long (max 2048 characters)";
  const std::vector<Case> cases = {
      {"display_name", std::string(64, 'd'), ""},
      {"display_name", std::string(65, 'd'), display},
      {"display_name", euros21, ""},  // 63 bytes
      {"display_name", euros22, display},
      {"display_name", "", ""},
      {"group", std::string(64, 'g'), ""},
      {"group", std::string(65, 'g'), group},
      {"group", euros22, group},
      {"tooltip", std::string(2048, 't'), ""},
      {"tooltip", std::string(2049, 't'), tooltip},
      {"tooltip", std::string(2046, 't') + three_bytes, tooltip},
  };
  for (const Case& c : cases) {
    const std::vector<Found> want =
        c.error.empty() ? std::vector<Found>{} : std::vector<Found>{error(c.error, c.attribute)};
    // The size is printed instead of the value, which can be over two thousand bytes long.
    EXPECT_EQ(validate({{c.attribute, Value::String(c.value)}}), want)
        << c.attribute << " " << c.value.size();
  }
}

// Case, surrounding spaces and the kind of separator all matter, and an empty string is checked
// like any other value instead of passing as unset. The two messages put the rejected word in
// different places: share near the start, open_in at the end.
TEST(AppResource, ShareAndOpenInAreExactWords) {
  auto share = [](const std::string& v) {
    return "invalid app share \"" + v + "\", must be one of \"owner\", \"authenticated\", \"public\"";
  };
  auto open_in = [](const std::string& v) {
    return "invalid \"quern_app\" open_in value, must be one of \"tab\", \"slim-window\": \"" + v + "\"";
  };
  for (const char* ok : {"owner", "authenticated", "public"}) {
    EXPECT_EQ(validate({{"share", Value::String(ok)}}), std::vector<Found>{}) << ok;
  }
  for (const char* bad : {"Owner", "PUBLIC", "", "everyone", " owner"}) {
    EXPECT_EQ(validate({{"share", Value::String(bad)}}), std::vector<Found>{error(share(bad), "share")})
        << bad;
  }
  for (const char* ok : {"tab", "slim-window"}) {
    EXPECT_EQ(validate({{"open_in", Value::String(ok)}}), std::vector<Found>{}) << ok;
  }
  for (const char* bad : {"Tab", "window", "", "slim_window"}) {
    EXPECT_EQ(validate({{"open_in", Value::String(bad)}}), std::vector<Found>{error(open_in(bad), "open_in")})
        << bad;
  }
}

// Five bad arguments must give five findings: a failing check does not keep the others from
// running, so a user sees all the mistakes at once.
TEST(AppResource, AllChecksReportTogether) {
  const std::vector<Found> found = validate({{"slug", Value::String("Bad")},
                                             {"share", Value::String("nobody")},
                                             {"open_in", Value::String("popup")},
                                             {"icon", Value::String(":nope")},
                                             {"group", Value::String(std::string(65, 'g'))}});
  // The set makes the comparison independent of the order of findings. It would also hide two
  // findings on one path, which is why the count is checked separately below.
  const std::set<std::string> paths = [&] {
    std::set<std::string> out;
    for (const Found& f : found) out.insert(std::get<3>(f));
    return out;
  }();
  EXPECT_EQ(found.size(), 5u);
  EXPECT_EQ(paths, (std::set<std::string>{"slug", "share", "open_in", "icon", "group"}));
  // Only the icon's text is compared here, since the messages of the other four have tests of
  // their own. In ":nope" nothing stands before the colon, so there is no scheme to parse.
  for (const Found& f : found) {
    if (std::get<3>(f) == "icon") {
      EXPECT_EQ(std::get<1>(f), "parse \":nope\": missing protocol scheme");
    }
  }
}

// An unknown value stands for one that is settled later, so there is no text to judge yet and the
// checks have to let it pass.
TEST(AppResource, ValuesNotYetKnownAreNotChecked) {
  EXPECT_EQ(validate({{"slug", Value::Unknown(Type::String())}, {"share", Value::Unknown(Type::String())}}),
            std::vector<Found>{});
}

// Calls each check directly with a number and a boolean, so what is tested is the check's own
// guard and not any type handling that validate() goes through first.
TEST(AppResource, ChecksGuardAgainstValuesThatAreNotTexts) {
  // Held in a local for the whole test so that an attribute looked up in it stays valid while its
  // check is used.
  const framework::Block block = appResource().schema.block;
  for (const char* name : {"slug", "display_name", "group", "tooltip", "share", "open_in"}) {
    const framework::Attribute& a = attributeOf(block, name);
    // An unset check has to end the test here, because the next step calls it.
    ASSERT_TRUE(a.validator.check_diagnostics) << name;
    for (const auto& [value, type_name] :
         std::vector<std::pair<Value, std::string>>{{Value::Int(3), "int"}, {Value::Bool(true), "bool"}}) {
      const framework::Diagnostics d =
          a.validator.check_diagnostics(value, framework::AttributePath::Root(name));
      // This must be an ASSERT: with an empty list the reads of d[0] below would be out of bounds.
      ASSERT_EQ(d.size(), 1u) << name;
      EXPECT_EQ(d[0].severity, Severity::Error);
      EXPECT_EQ(d[0].summary, "expected string, got " + type_name) << name;
      EXPECT_EQ(d[0].detail, "");
    }
  }
}

// A conflict is reported at the argument that declares it. command and url name each other and
// give two findings, whereas healthcheck with command gives one, at healthcheck. For external with
// subdomain the detail reads "external": conflicts with subdomain.
TEST(AppResource, ConflictsCountPresenceNotValue) {
  auto conflict = [](const std::string& attribute, const std::string& other) {
    return error("Conflicting configuration arguments", attribute,
                 "\"" + attribute + "\": conflicts with " + other);
  };
  const Value no = Value::Bool(false);
  struct Case {
    std::map<std::string, Value> given;
    std::vector<Found> want;
  };
  const std::vector<Case> cases = {
      {{{"command", Value::String("htop")}, {"url", Value::String("http://localhost:3000")}},
       {conflict("command", "url"), conflict("url", "command")}},
      {{{"command", Value::String("htop")}, {"healthcheck", healthchecks(1)}},
       {conflict("healthcheck", "command")}},
      // Written as false, external still counts as present.
      {{{"external", no}, {"command", Value::String("htop")}}, {conflict("external", "command")}},
      {{{"external", Value::Bool(true)}, {"healthcheck", healthchecks(1)}},
       {conflict("external", "healthcheck")}},
      {{{"external", no}, {"subdomain", no}}, {conflict("external", "subdomain")}},
      {{{"external", Value::Bool(true)}, {"share", Value::String("owner")}}, {conflict("external", "share")}},
      // The defaults of external and share do not count.
      {{{"command", Value::String("htop")}, {"share", Value::String("public")}}, {}},
      {{{"external", Value::Bool(true)}, {"url", Value::String("https://example.com")}}, {}},
      // A value not yet known raises no conflict.
      {{{"command", Value::Unknown(Type::String())}, {"url", Value::String("http://localhost:3000")}}, {}},
      {{{"url", Value::String("http://localhost:3000")}, {"healthcheck", healthchecks(2)}},
       {error("Too many list items", "healthcheck",
              "Attribute healthcheck supports 1 item maximum, but config has 2 declared.")}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<Found> want = cases[i].want;
    // Puts the expected findings in tuple order (severity, summary, detail, path), the order
    // validate must return them in for the lists to be equal. The cases can therefore be written
    // in any order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(validate(cases[i].given), want) << "case " << i;
  }
}

// Goes through the plan first, so create works on a record whose defaults are already filled in,
// not on the bare arguments.
testing_support::Created create(std::map<std::string, Value> given) {
  return testing_support::planAndCreate(appResource(), appConfig(std::move(given)),
                                        testing_support::configured("https://dev.example.com"));
}

TEST(AppResource, PlanAndCreateFillTheDefaults) {
  const framework::Block block = appBlock();
  const Value config = appConfig({{"url", Value::String("http://localhost:8080")}});
  // The null prior state makes this the plan of a new app. The identifier is unknown because it is
  // chosen only at create; subdomain and order have no default and stay null.
  const Value planned = framework::PlanObject(block, config, Value::Null(config.type())).planned;
  EXPECT_TRUE(planned.get("id")->is_unknown());
  EXPECT_EQ(*planned.get("share"), Value::String("owner"));
  EXPECT_EQ(*planned.get("open_in"), Value::String("slim-window"));
  EXPECT_EQ(*planned.get("external"), Value::Bool(false));
  EXPECT_EQ(*planned.get("hidden"), Value::Bool(false));
  EXPECT_TRUE(planned.get("subdomain")->is_null());
  EXPECT_TRUE(planned.get("order")->is_null());

  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b. FullMatch anchors both ends, so the pattern needs no "^" or "$".
  const RE2 uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const testing_support::Created first = create({{"url", Value::String("http://localhost:8080")}});
  // The same configuration is created twice to show that the identifier is drawn afresh and not
  // derived from the arguments.
  const testing_support::Created second = create({{"url", Value::String("http://localhost:8080")}});
  EXPECT_TRUE(first.diags.empty());
  const std::string id(first.state.get("id")->as_string());
  EXPECT_TRUE(RE2::FullMatch(id, uuid)) << id;
  EXPECT_NE(id, second.state.get("id")->as_string());
  EXPECT_EQ(*first.state.get("share"), Value::String("owner"));
  EXPECT_EQ(*first.state.get("url"), Value::String("http://localhost:8080"));
}

// An empty display name and an order of 0 count as not set and raise nothing, while an order of -1
// does count. Warnings come in the fixed order display_name, icon, order, however the case lists
// its arguments.
TEST(AppResource, HiddenAppWarnsOfWhatWillNotShow) {
  const std::string display = "`display_name` set when app is hidden";
  const std::string icon = "`icon` set when app is hidden";
  const std::string order = "`order` set when app is hidden";
  const Value yes = Value::Bool(true);
  struct Case {
    std::map<std::string, Value> given;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {{{"hidden", yes}}, {}},
      {{{"hidden", yes}, {"display_name", Value::String("")}, {"order", Value::Int(0)}}, {}},
      {{{"hidden", yes},
        {"display_name", Value::String("Code")},
        {"icon", Value::String("/icon/code.svg")},
        {"order", Value::Int(3)}},
       {display, icon, order}},
      {{{"hidden", yes}, {"order", Value::Int(-1)}, {"icon", Value::String("/icon/x.svg")}}, {icon, order}},
      {{{"hidden", yes}, {"display_name", Value::String("Code")}}, {display}},
      // Not hidden: no warnings whatever is set.
      {{{"display_name", Value::String("Code")}, {"icon", Value::String("/i.svg")}, {"order", Value::Int(3)}},
       {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const testing_support::Created c = create(cases[i].given);
    std::vector<std::string> warnings;
    // Diagnostics here must be warnings and no more: the app is still created, so the identifier
    // is checked to be present after the loop.
    for (const framework::Diagnostic& d : c.diags) {
      EXPECT_EQ(d.severity, Severity::Warning) << "case " << i;
      EXPECT_EQ(d.detail, "");
      EXPECT_TRUE(d.path.empty());
      warnings.push_back(d.summary);
    }
    EXPECT_EQ(warnings, cases[i].warnings) << "case " << i;
    EXPECT_FALSE(c.state.get("id")->as_string().empty()) << "case " << i;
  }
}

// Builds the planned record by hand, because a real plan would fill hidden with its default of
// false and never reach this failure.
TEST(AppResource, HiddenThatIsNotABoolFailsAfterTheIdentifierIsSet) {
  const framework::Block block = appBlock();
  const Value config = appConfig({});
  for (const Value& hidden : {Value::Null(Type::Bool()), Value::String("true")}) {
    std::map<std::string, Value> entries = config.entries();
    entries["id"] = Value::Unknown(Type::String());
    entries["hidden"] = hidden;
    // Made without naming a type, so that hidden can hold a text where the schema has a boolean.
    const Value planned = Value::Object(entries);
    framework::ResourceData data(block, planned, config, planned);
    // The empty Meta shows that this failure does not depend on a configured provider.
    const framework::Diagnostics diags = appResource().create(data, framework::Meta());
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].severity, Severity::Error);
    EXPECT_EQ(diags[0].summary, "hidden should be a bool");
    // create sets the identifier before it looks at hidden, so a caller can meet an error and an
    // identifier together.
    EXPECT_TRUE(data.HasId());
  }
}

}  // namespace
}  // namespace provider
