/*
 * Keeps a table of validation rules in words, looks them up, and tests them against the validators
 * of a provider. build() fills the table on the first call of Rules(), and FindRule() searches a
 * table by type and dotted key. CheckRules() sends each registered schema through one Checker,
 * which runs the sample values and records the rules it met. Only after all the walks can it tell
 * which rules matched nothing. Problems are collected as text, so one run reports them together.
 */
#include "rules.h"

#include <set>
#include <utility>

namespace docgen {
namespace {

using framework::Value;

// The samples of this table are made only with S and I. shown() relies on that: it prints strings
// and integers and no other kind.
Value S(std::string s) { return Value::String(std::move(s)); }
Value I(int64_t i) { return Value::Int(i); }

// Shared by url() and the preset icon, which appends a byte limit. The text must therefore stay a
// complete sentence with its full stop.
const char kUrlWords[] =
    "Must parse as a URL or a relative reference (RFC 3986), such as `https://example.com/logo.svg` or "
    "`/icon/git.svg`.";
// Shared by both keys of quern_ai_task. The 32 digits and 4 hyphens make the 36 characters.
const char kUuidWords[] =
    "Must be a UUID in its 36-character form: hexadecimal digits of either case, with hyphens after the "
    "8th, 12th, 16th and 20th digit.";

// Returns a list of one so that the call can stand beside written-out rules in build(). The
// refused samples break parsing in different ways: an empty scheme, a port that is not a number,
// and a percent escape without hex digits.
std::vector<Rule> url(std::string type, std::string key) {
  return {Rule{std::move(type),
               std::move(key),
               kUrlWords,
               {S("https://example.com/logo.svg"), S("/icon/git.svg")},
               {S(":logo.svg"), S("https://example.com:port/"), S("/icon/%zz.svg")}}};
}

// Words and accepted samples both come from allowed, so they cannot drift apart, and each allowed
// value gets tested. The refused values are just examples, and do not appear in the words.
std::vector<Rule> oneOf(std::string type, std::string key, std::vector<std::string> allowed,
                        std::vector<std::string> refused) {
  std::string words = allowed.size() == 2 ? "Must be " : "Must be one of ";
  std::vector<Value> accepts;
  for (size_t i = 0; i < allowed.size(); ++i) {
    // Commas separate the values except before the last one: amd64, armv7 and arm64 give "Must be
    // one of `amd64`, `armv7` or `arm64`", while two values give "Must be `tab` or `slim-window`".
    if (i > 0) words += i + 1 == allowed.size() ? " or " : ", ";
    words += "`" + allowed[i] + "`";
    accepts.push_back(S(allowed[i]));
  }
  // Each call in build() backs this claim with a refused sample that differs from an allowed value
  // only in case, such as "Linux".
  words += " (case-sensitive).";
  std::vector<Value> rejects;
  for (std::string& r : refused) rejects.push_back(S(std::move(r)));
  return {Rule{std::move(type), std::move(key), std::move(words), std::move(accepts), std::move(rejects)}};
}

// Tests both sides of the edge: for a limit of 64, 64 letters must pass and 65 must fail. Each
// letter is one byte, so the string length is the byte count. The empty string must pass too.
std::vector<Rule> maxBytes(std::string type, std::string key, size_t limit) {
  return {Rule{std::move(type),
               std::move(key),
               "At most " + std::to_string(limit) + " bytes of UTF-8 text.",
               {S(""), S(std::string(limit, 'a'))},
               {S(std::string(limit + 1, 'a'))}}};
}

std::vector<Rule> notEmpty(std::string type, std::string key) {
  return {Rule{std::move(type), std::move(key), "Must not be empty.", {S("x")}, {S("")}}};
}

// Both ends of the range must pass, and the nearest integers outside it, -1 and 101, must fail.
std::vector<Rule> percent(std::string type, std::string key) {
  return {
      Rule{std::move(type), std::move(key), "Must be between 0 and 100.", {I(0), I(100)}, {I(-1), I(101)}}};
}

// A pair of type and key should occur once. Lookups take the first match, and a second rule with
// the same pair would be neither tested nor reported as unused.
std::vector<Rule> build() {
  // Samples written out here also aim at the edges. The preset icon is a slash plus 255 letters,
  // 256 bytes in all, and one letter more must fail. The ttl has a gap: 0 passes, 1 and 3599 fail,
  // 3600 passes again. Keys of nested attributes join the block names with dots, exactly as
  // Checker::Walk builds them; a misspelt key shows up as an unused rule.
  std::vector<std::vector<Rule>> groups = {
      url("provider", "url"),

      oneOf("quern_parameter", "type", {"string", "number", "bool", "list(string)"}, {"String", "list"}),
      oneOf("quern_parameter", "form_type",
            {"radio", "slider", "input", "dropdown", "checkbox", "switch", "multi-select", "tag-select",
             "textarea", "error"},
            {"Radio", "select"}),
      url("quern_parameter", "icon"),
      url("quern_parameter", "option.icon"),

      notEmpty("quern_workspace_preset", "name"),
      maxBytes("quern_workspace_preset", "description", 128),
      {Rule{"quern_workspace_preset",
            "icon",
            std::string(kUrlWords) + " At most 256 bytes.",
            {S("/icon/rust.svg"), S("/" + std::string(255, 'a'))},
            {S(":icon"), S("/" + std::string(256, 'a'))}}},
      {Rule{"quern_workspace_preset", "prebuilds.instances", "Must be 0 or more.", {I(0), I(3)}, {I(-1)}}},
      {Rule{"quern_workspace_preset",
            "prebuilds.expiration_policy.ttl",
            "Must be 0 (never expire) or between 3600 (one hour) and 31536000 (365 days).",
            {I(0), I(3600), I(31536000)},
            {I(1), I(3599), I(31536001), I(-1)}}},
      {Rule{"quern_workspace_preset",
            "prebuilds.scheduling.timezone",
            "Must be a zone that the host's IANA time-zone database knows.",
            {S("UTC"), S("America/New_York")},
            {S("Mars/Olympus_Mons")}}},
      {Rule{
          "quern_workspace_preset",
          "prebuilds.scheduling.schedule.cron",
          "Exactly five fields with the minute field `*`, without a time-zone prefix or descriptors such as "
          "`@daily`. Hours are 0-23, days of month 1-31, months 1-12 or `jan`-`dec`, days of week 0-6 (0 is "
          "Sunday) or `sun`-`sat`; lists, ranges and steps (`1,3`, `8-18`, `*/2`) are allowed.",
          {S("* 8-18 * * 1-5"), S("* 0 * * sun"), S("* */2 1,15 jan-jun *")},
          {S("0 8 * * *"), S("* 8 * *"), S("* 24 * * *"), S("* 8 * * 7"), S("@daily"),
           S("CRON_TZ=UTC * 8 * * *")}}},

      oneOf("quern_agent", "arch", {"amd64", "armv7", "arm64"}, {"AMD64", "x86_64"}),
      oneOf("quern_agent", "os", {"linux", "darwin", "windows"}, {"Linux", "freebsd"}),
      oneOf("quern_agent", "auth",
            {"token", "google-instance-identity", "aws-instance-identity", "azure-instance-identity"},
            {"password", "Token"}),
      oneOf("quern_agent", "api_key_scope", {"all", "no_user_data"}, {"none", "ALL"}),
      oneOf("quern_agent", "startup_script_behavior", {"blocking", "non-blocking"}, {"Blocking", "async"}),
      {Rule{"quern_agent", "connection_timeout", "Must be 0 or more.", {I(0), I(120)}, {I(-1)}}},
      percent("quern_agent", "resources_monitoring.memory.threshold"),
      percent("quern_agent", "resources_monitoring.volume.threshold"),
      {Rule{"quern_agent",
            "resources_monitoring.volume.path",
            "Must be an absolute path (begin with `/`); the volumes of one agent must have different paths "
            "(checked at plan).",
            {S("/"), S("/home/quern")},
            {S(""), S("home")}}},

      notEmpty("quern_devcontainer", "workspace_folder"),

      {Rule{"quern_env",
            "name",
            "Must be a valid environment variable name: a letter or an underscore, then letters, digits and "
            "underscores (`^[a-zA-Z_][a-zA-Z0-9_]*$`).",
            {S("PATH"), S("_cache_dir2")},
            {S(""), S("2FA"), S("MY-VAR"), S("A B")}}},

      {Rule{"quern_script",
            "cron",
            "Six fields from the seconds, optionally after a `TZ=ZONE ` or `CRON_TZ=ZONE ` prefix, or one of "
            "the "
            "descriptors `@yearly`, `@annually`, `@monthly`, `@weekly`, `@daily`, `@midnight`, `@hourly` and "
            "`@every DURATION` (such as `@every 1h30m`). Fields are as in Unix cron, with a seconds field "
            "(0-59) in front; five fields are read as seconds to month.",
            {S("0 0 22 * * *"), S("0 */15 9-17 * * mon-fri"), S("@daily"), S("@every 1h30m"),
             S("CRON_TZ=UTC 0 30 9 * * *")},
            {S("0 0 25 * * *"), S("* * *"), S("@fortnightly"), S("0 0 0 * * 7")}}},
      {Rule{"quern_script",
            "timeout",
            "Must be at least 1 when written; leave it out for no limit.",
            {I(1), I(300)},
            {I(0), I(-5)}}},

      {Rule{"quern_app",
            "slug",
            "Must match `^[a-z0-9](-?[a-z0-9])*$`.",
            {S("code-server"), S("a1")},
            {S(""), S("Code"), S("code--server"), S("-code"), S("code-"), S("code_server")}}},
      maxBytes("quern_app", "display_name", 64),
      maxBytes("quern_app", "group", 64),
      maxBytes("quern_app", "tooltip", 2048),
      oneOf("quern_app", "share", {"owner", "authenticated", "public"}, {"Owner", "private"}),
      oneOf("quern_app", "open_in", {"tab", "slim-window"}, {"window", "Tab"}),
      url("quern_app", "icon"),

      {Rule{"quern_ai_task",
            "app_id",
            kUuidWords,
            {S("5f0c2a4e-9b1d-4c3e-8a7f-2d6b1e0c9a34"), S("5F0C2A4E-9B1D-4C3E-8A7F-2D6B1E0C9A34")},
            {S("5f0c2a4e9b1d4c3e8a7f2d6b1e0c9a34"), S("{5f0c2a4e-9b1d-4c3e-8a7f-2d6b1e0c9a34}"), S("")}}},
      {Rule{"quern_ai_task",
            "sidebar_app.id",
            kUuidWords,
            {S("5f0c2a4e-9b1d-4c3e-8a7f-2d6b1e0c9a34")},
            {S("5f0c2a4e9b1d4c3e8a7f2d6b1e0c9a34"), S("")}}},

      url("quern_metadata", "icon"),
  };
  // Flattens the groups in the order written. The rules can be moved out because groups is local
  // and not used again.
  std::vector<Rule> rules;
  for (auto& g : groups) {
    for (Rule& r : g) rules.push_back(std::move(r));
  }
  return rules;
}

// An attribute may carry either kind of validator or both; a value passes only if none of those
// set reports an error. Warnings do not count as a refusal. The dotted key is passed as a single
// root name, without list positions.
bool accepted(const framework::Attribute& a, const Value& v, const std::string& key) {
  if (a.validator && !a.validator(v, key).errors.empty()) return false;
  if (a.diagnostic_validator &&
      framework::HasError(a.diagnostic_validator(v, framework::AttributePath::Root(key))))
    return false;
  return true;
}

// Strings over 40 bytes are cut to their first 20 plus the size, so the 2049-byte sample for a
// tooltip does not flood the message.
std::string shown(const Value& v) {
  if (v.type().kind() == framework::Type::Kind::String) {
    const std::string& s = v.as_string();
    return s.size() > 40 ? "\"" + s.substr(0, 20) + "...\" (" + std::to_string(s.size()) + " bytes)"
                         : "\"" + s + "\"";
  }
  // Everything that is not a string is read as an integer. A sample of another kind needs its own
  // branch here first.
  return std::to_string(v.as_int());
}

// Gathers results over several Walk() calls, so one Checker must serve the whole provider. It
// keeps a reference to the rules, which must outlive it.
class Checker {
 public:
  explicit Checker(const std::vector<Rule>& rules) : rules_(rules) {}
  std::vector<std::string> problems;
  // Pairs of type and key whose rule was found for a configurable, validated attribute.
  // CheckRules() reads this after the walks.
  std::set<std::pair<std::string, std::string>> used;

  // Goes down through nested blocks with the same type and a growing prefix: prebuilds, then
  // prebuilds.scheduling, then prebuilds.scheduling.schedule, which yields the key
  // prebuilds.scheduling.schedule.cron. An empty prefix means the top level and adds no dot.
  void Walk(const std::string& type, const framework::Block& block, const std::string& prefix) {
    for (const framework::Attribute& a : block.attributes) {
      const std::string key = prefix.empty() ? a.name : prefix + "." + a.name;
      const bool validated = a.validator || a.diagnostic_validator;
      // A value that is only computed is never written by a user, so it needs no rule. Skipped
      // attributes are not marked as used, so a rule that names one is reported later.
      if (!validated || !(a.required || a.optional)) continue;
      const Rule* rule = find(type, key);
      if (!rule) {
        problems.push_back(type + ": " + key +
                           " has a validator but no rule in words; add one to tools/docgen/rules.cpp");
        continue;
      }
      // Marked before the samples run, so a rule with wrong samples is reported for those alone
      // and not also as unused.
      used.emplace(type, key);
      // The loops do not stop at the first mismatch; each wrong sample gives its own problem.
      for (const Value& v : rule->accepts) {
        if (!accepted(a, v, key))
          problems.push_back(type + ": " + key + " rejects " + shown(v) + ", which its rule accepts");
      }
      for (const Value& v : rule->rejects) {
        if (accepted(a, v, key))
          problems.push_back(type + ": " + key + " accepts " + shown(v) + ", which its rule rejects");
      }
    }
    for (const framework::NestedBlock& b : block.blocks) {
      Walk(type, b.block, prefix.empty() ? b.name : prefix + "." + b.name);
    }
  }

 private:
  // The result points into the caller's rules, or is null when no pair matches.
  const Rule* find(const std::string& type, const std::string& key) const {
    for (const Rule& r : rules_) {
      if (r.type == type && r.key == key) return &r;
    }
    return nullptr;
  }
  const std::vector<Rule>& rules_;
};

}  // namespace

// Built once, on the first call, and kept until the program ends, so references and pointers into
// the table stay valid.
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = build();
  return rules;
}

// The result points into the rules passed in. Do not pass a temporary, or the pointer dangles once
// the call's full expression ends.
const std::string* FindRule(const std::vector<Rule>& rules, const std::string& type, const std::string& key) {
  for (const Rule& r : rules) {
    if (r.type == type && r.key == key) return &r.words;
  }
  return nullptr;
}

// Problems come in walk order: the provider's own block, data sources, resources, and last the
// unused rules. A data source and a resource of the same name share their rules.
std::vector<std::string> CheckRules(const framework::Provider& provider, const std::vector<Rule>& rules) {
  Checker c(rules);
  // The provider's own block is no registered type, so its name is entered by hand; without it,
  // unused rules for "provider" would go unreported.
  std::set<std::string> registered = {"provider"};
  c.Walk("provider", provider.schema.block, "");
  for (const auto& [name, ds] : provider.data_sources) {
    registered.insert(name);
    c.Walk(name, ds.schema.block, "");
  }
  for (const auto& [name, r] : provider.resources) {
    registered.insert(name);
    c.Walk(name, r.schema.block, "");
  }
  for (const Rule& r : rules) {
    // Rules for types this provider does not register are passed over, so a provider with only
    // some of the types can be checked against the full table.
    if (registered.count(r.type) && !c.used.count({r.type, r.key})) {
      c.problems.push_back(r.type + ": the rule for " + r.key +
                           " names no configurable attribute with a validator; remove or move it");
    }
  }
  return c.problems;
}

}  // namespace docgen
