/*
 * Checks what planning a resource returns: the planned value, the names of the top-level arguments
 * that force replacement, and the diagnostics. A typical test writes a configuration, creates a
 * state from it through the harness, then plans a configuration against that state and compares
 * the result with the state or with an expected list. A null prior stands for a create, and a null
 * configuration with a null proposal for a destroy. The last test leaves the service out and
 * queries a ResourceDiff built directly from a planned and a prior value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/harness.h"

namespace lifecycle_test {
namespace {

const char* kThing = "fixture_thing";

// Writes just a name and one rule with a port, so that everything else in the plan has to come
// from defaults, from the prior state or from values left unknown.
Value BaseConfig() { return Obj({{"name", Str("n")}, {"rule", List({Obj({{"port", Int(1)}})})}}); }

// Entries in extra replace whole top-level arguments and are not merged: passing a rule list drops
// the rule with port 1 from the base.
Value BaseConfigWith(const Harness& h, const std::map<std::string, Value>& extra) {
  std::map<std::string, Value> m = BaseConfig().entries();
  for (const auto& [k, v] : extra) m[k] = v;
  return h.config(kThing, Obj(m));
}

TEST(Plan, CreateFillsDefaultsAndLeavesApplyTimeValuesUnknown) {
  Harness h;
  Value config = h.config(kThing, BaseConfig());
  // A null value of the resource's own type as the prior state makes this a create.
  Planned p = h.Plan(kThing, config, Value::Null(h.type(kThing)));
  EXPECT_TRUE(p.diags.empty());
  EXPECT_TRUE(p.replace.empty());
  const Value& v = p.planned;
  EXPECT_TRUE(At(v, "id").is_unknown());
  EXPECT_TRUE(At(v, "token").is_unknown());
  EXPECT_TRUE(At(v, "label").is_unknown());  // optional and computed, not written
  EXPECT_EQ(At(v, "mode"), Str("bad"));      // static default
  EXPECT_TRUE(At(v, "count").is_null());
  EXPECT_EQ(At(v, "name"), Str("n"));
  const Value& rule = At(v, "rule").elements().at(0);
  EXPECT_EQ(At(rule, "proto"), Str("tcp"));  // defaults inside block elements too
  EXPECT_TRUE(At(rule, "note").is_unknown());
  // The set block the provider fills when none is written is planned with
  // its element, every attribute defaulted.
  ASSERT_EQ(At(v, "apps").elements().size(), 1u);
  EXPECT_EQ(At(v, "apps").elements()[0], Obj({{"ssh", Value::Bool(false)}, {"web", Value::Bool(true)}}));
  // Unlike apps, an unwritten monitor block gets no element. It must be known and empty, since an
  // unknown here would leave the plan open for no reason.
  EXPECT_TRUE(At(v, "monitor").is_known());
  EXPECT_TRUE(At(v, "monitor").elements().empty());
}

TEST(Plan, NoChangeReturnsThePriorValuesExactly) {
  Harness h;
  Value config = h.config(kThing, BaseConfig());
  Value state = h.Create(kThing, config);
  EXPECT_EQ(At(state, "id"), Str("id-n"));
  EXPECT_EQ(At(state, "token"), Str("secret"));
  // Create read the raw configuration (no default there) and the raw plan.
  EXPECT_EQ(At(state, "label"), Str("mode unset, planned bad"));
  EXPECT_TRUE(At(At(state, "rule").elements().at(0), "note").is_null());  // never set: unknown became null
  // The configuration still leaves mode, label and apps out. Equality with the state shows that
  // the defaults match what was stored and that id, token and label do not turn unknown again.
  Planned p = h.Plan(kThing, config, state, "private");
  EXPECT_EQ(p.planned, state);
  EXPECT_TRUE(p.replace.empty());

  // An optional and computed attribute the configuration leaves out keeps
  // whatever the provider stored.
  std::map<std::string, Value> entries = state.entries();
  // The stored label is swapped for text that neither the configuration nor create produced, so
  // the plan can only get it from the prior state.
  entries["label"] = Str("kept");
  Value labelled = Value::Object(state.type(), entries);
  p = h.Plan(kThing, config, labelled);
  EXPECT_EQ(p.planned, labelled);
  EXPECT_TRUE(p.replace.empty());
}

// Changes one or two arguments at a time and expects exactly those names in the replace list. A
// change inside a block is reported under the block's top-level name, such as rule, not under a
// path to the inner attribute.
TEST(Plan, EveryChangedArgumentRequiresReplacement) {
  Harness h;
  Value base = h.config(kThing, BaseConfig());
  Value state = h.Create(kThing, base);
  std::map<std::string, Value> slow_entries = state.entries();
  // Stored as slow while the base configuration leaves mode out: the default bad then differs from
  // the state, which is a change although nothing was written.
  slow_entries["mode"] = Str("slow");
  Value slow_state = Value::Object(state.type(), slow_entries);

  struct Case {
    const char* name;
    Value config;
    Value prior;
    std::vector<std::string> replace;
  };
  // Arguments given here replace those of the base configuration whole, so a case with its own
  // rule list must repeat port 1 to keep it.
  auto with = [&](std::map<std::string, Value> extra) {
    std::map<std::string, Value> m = BaseConfig().entries();
    for (auto& [k, v] : extra) m[k] = v;
    return h.config(kThing, Obj(m));
  };
  const std::vector<Case> cases = {
      {"name", with({{"name", Str("m")}}), state, {"name"}},
      {"default overridden", with({{"mode", Str("slow")}}), state, {"mode"}},
      {"back to the default", base, slow_state, {"mode"}},
      {"attribute inside a block",
       with({{"rule", List({Obj({{"port", Int(1)}, {"proto", Str("udp")}})})}}),
       state,
       {"rule"}},
      {"block element added",
       with({{"rule", List({Obj({{"port", Int(1)}}), Obj({{"port", Int(2)}})})}}),
       state,
       {"rule"}},
      {"filled-in set block written otherwise",
       with({{"apps", List({Obj({{"web", Value::Bool(false)}})})}}),
       state,
       {"apps"}},
      {"optional and computed now written", with({{"label", Str("x")}}), state, {"label"}},
      {"two arguments",
       with({{"name", Str("m")}, {"count", Int(3)}}),
       state,
       {"name", "count"}},  // schema order
      {"value not yet known", with({{"name", UnknownString()}}), state, {"name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planned p = h.Plan(kThing, c.config, c.prior);
    EXPECT_TRUE(p.diags.empty());
    // The order counts in this comparison. The case with two arguments builds its map sorted,
    // count before name, yet expects name before count, so the list cannot simply follow the order
    // of the values.
    EXPECT_EQ(p.replace, c.replace);
    // The new object's identifier and token are learned at apply.
    EXPECT_TRUE(At(p.planned, "id").is_unknown());
    EXPECT_TRUE(At(p.planned, "token").is_unknown());
  }
}

// Terraform before 0.15 applies ignore_changes to the proposal only: the
// configuration arrives as written, the proposal with the prior values kept.
TEST(Plan, IgnoredChangesInTheProposalChangeNothing) {
  Harness h;
  auto config = [&h](const std::map<std::string, Value>& extra) { return BaseConfigWith(h, extra); };
  // With no extra arguments this is the base configuration. It serves both as the source of the
  // state and as the proposal in which an ignored change has been put back.
  Value base = config({});
  Value state = h.Create(kThing, base);
  // What Terraform plans once it puts the kept values back.
  auto kept = [&](const Value& planned, const std::vector<std::string>& names) {
    std::map<std::string, Value> m = planned.entries();
    for (const std::string& n : names) m[n] = At(state, n);
    return Value::Object(planned.type(), m);
  };

  // The config field holds the change as written and proposed holds what is left of it after
  // ignoring. The ignored names are those where the two differ, and replace lists what must still
  // count as a change.
  struct Case {
    const char* name;
    Value config;
    Value proposed;
    std::vector<std::string> ignored;
    std::vector<std::string> replace;
  };
  const std::vector<Case> cases = {
      {"attribute", config({{"name", Str("m")}}), base, {"name"}, {}},
      {"default overridden", config({{"mode", Str("slow")}}), base, {"mode"}, {}},
      {"block",
       config({{"rule", List({Obj({{"port", Int(1)}}), Obj({{"port", Int(2)}})})}}),
       base,
       {"rule"},
       {}},
      {"one of two changes",
       config({{"name", Str("m")}, {"count", Int(3)}}),
       config({{"count", Int(3)}}),
       {"name"},
       {"count"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument passes the proposal separately, so that it can disagree with the
    // configuration. In the last case name is m in the configuration only, while count is 3 in
    // both, so count alone forces replacement.
    Planned p = h.Plan(kThing, c.config, state, "", c.proposed);
    EXPECT_TRUE(p.diags.empty());
    EXPECT_EQ(p.replace, c.replace);
    if (c.replace.empty()) {
      // Nothing is decided at apply: the identifier stays.
      EXPECT_EQ(At(p.planned, "id"), At(state, "id"));
      // The planned value may differ from the state in the ignored arguments only. Once those are
      // overwritten with the prior values, the rest must already equal the state.
      EXPECT_EQ(kept(p.planned, c.ignored), state);
    } else {
      EXPECT_TRUE(At(p.planned, "id").is_unknown());
    }
  }
}

// A value with a default is published as computed: left out, Terraform
// proposes its prior value, and the default replaces it.
TEST(Plan, DefaultLeftOutIsAChangeThoughProposedFromThePrior) {
  Harness h;
  auto config = [&h](const std::map<std::string, Value>& extra) { return BaseConfigWith(h, extra); };
  // The rule differs from the base one only in proto, where udp stands against the default tcp.
  // The change to be found is therefore a default inside a block element.
  Value udp = List({Obj({{"port", Int(1)}, {"proto", Str("udp")}})});
  for (const auto& [name, written] :
       std::vector<std::pair<std::string, Value>>{{"mode", Str("slow")}, {"rule", udp}}) {
    SCOPED_TRACE(name);
    Value state = h.Create(kThing, config({{name, written}}));
    // The configuration no longer writes the argument, but the proposal still carries the old
    // value. For mode, the proposal says slow while the default gives bad, so mode must appear in
    // the replace list.
    Planned p = h.Plan(kThing, config({}), state, "", config({{name, written}}));
    EXPECT_EQ(p.replace, std::vector<std::string>{name});
    EXPECT_TRUE(At(p.planned, "id").is_unknown());
  }
}

TEST(Plan, WrittenDefaultEqualToPriorIsNoChange) {
  Harness h;
  Value state = h.Create(kThing, h.config(kThing, BaseConfig()));
  std::map<std::string, Value> m = BaseConfig().entries();
  m["mode"] = Str("bad");
  // Spells out the same element that planning fills in when apps is left out, so writing it must
  // not count as a change.
  m["apps"] = List({Obj({{"web", Value::Bool(true)}, {"ssh", Value::Bool(false)}})});
  Planned p = h.Plan(kThing, h.config(kThing, Obj(m)), state);
  EXPECT_EQ(p.planned, state);
  EXPECT_TRUE(p.replace.empty());
}

TEST(Plan, ApplyTimeReplanKeepsEveryKnownValue) {
  Harness h;
  std::map<std::string, Value> m = BaseConfig().entries();
  m["name"] = UnknownString();
  // Only name changes between the two configurations built from this map; count stays 4 in both.
  m["count"] = Int(4);
  Value unknown_config = h.config(kThing, Obj(m));
  m["name"] = Str("late");
  Value known_config = h.config(kThing, Obj(m));
  Value none = Value::Null(h.type(kThing));

  Planned first = h.Plan(kThing, unknown_config, none);
  EXPECT_TRUE(At(first.planned, "name").is_unknown());
  Planned second = h.Plan(kThing, known_config, none);
  // The first plan has an unknown name and the second a known one. Values left unknown may be
  // filled in by the second plan, but whatever the first one already fixed has to stay the same.
  EXPECT_TRUE(ValueCompatible(first.planned, second.planned));
  // And planning the same configuration twice gives the same answer.
  EXPECT_EQ(h.Plan(kThing, known_config, none).planned, second.planned);
}

TEST(Plan, BlocksNotYetKnownArePlannedAsTheyAre) {
  Harness h;
  std::map<std::string, Value> m = BaseConfig().entries();
  Type rule = h.type(kThing).attributes().at("rule");
  Type apps = h.type(kThing).attributes().at("apps");
  // The unknown carries the full type of the block, taken from the resource type, so the planned
  // value can be compared with it for equality.
  m["rule"] = Value::Unknown(rule);
  m["apps"] = Value::Unknown(apps);
  Planned p = h.Plan(kThing, h.config(kThing, Obj(m)), Value::Null(h.type(kThing)));
  EXPECT_TRUE(p.diags.empty());
  EXPECT_EQ(At(p.planned, "rule"), Value::Unknown(rule));
  // The default element for apps must not be filled in here: the block was written, only its
  // content is still open.
  EXPECT_EQ(At(p.planned, "apps"), Value::Unknown(apps));
}

TEST(Plan, DestroyPassesThroughAsNull) {
  Harness h;
  Value state = h.Create(kThing, h.config(kThing, BaseConfig()));
  Value none = Value::Null(h.type(kThing));
  // The request is built by hand so that the test can tell a planned state that is absent from one
  // that is present and null.
  plugin::PlanResourceChangeRequest req;
  req.type_name = kThing;
  req.prior_state = Wire(state);
  req.proposed_new_state = Wire(none);
  req.config = Wire(none);
  auto resp = h.service().PlanResourceChange(req);
  EXPECT_TRUE(resp.diagnostics.empty());
  ASSERT_TRUE(resp.planned_state.has_value()) << "a destroy plan is a null value, not none";
  EXPECT_TRUE(h.Decode(kThing, resp.planned_state).is_null());
}

TEST(Plan, PlanTimeCheckSeesPlannedValuesAndChanges) {
  Harness h;
  std::map<std::string, Value> m = BaseConfig().entries();
  m["count"] = Int(13);
  Value unlucky = h.config(kThing, Obj(m));
  Value none = Value::Null(h.type(kThing));
  // Against a null prior the count of 13 is a change, so the check runs into it and reports one
  // error.
  Planned p = h.Plan(kThing, unlucky, none);
  ASSERT_EQ(p.diags.size(), 1u);
  EXPECT_EQ(p.diags[0].severity, plugin::Diagnostic::Severity::Error);
  EXPECT_EQ(p.diags[0].summary, "unlucky count");
  EXPECT_TRUE(p.diags[0].detail.empty());
  EXPECT_TRUE(p.diags[0].attribute.empty());

  // Stored before the check existed: the unchanged count passes.
  std::map<std::string, Value> s = h.Create(kThing, h.config(kThing, BaseConfig())).entries();
  // Put into the state by hand, because planning a create with this count ends in the error above.
  s["count"] = Int(13);
  Value prior = Value::Object(h.type(kThing), s);
  p = h.Plan(kThing, unlucky, prior);
  EXPECT_TRUE(p.diags.empty());
  EXPECT_EQ(p.planned, prior);
}

TEST(ResourceDiff, HasChangeTreatsNullAndEmptyAlike) {
  Type list = Type::List(Type::String());
  Value planned = Obj({{"s", Str("a")},
                       {"empty", Value::List(Type::String(), {})},
                       {"n", Value::Null(Type::String())},
                       {"u", UnknownString()},
                       {"l", Value::List(Type::String(), {Str("x")})}});
  // With a null prior, as in a create, an attribute has changed only if the plan gives it
  // something: an empty list and a null string do not count, an unknown does.
  framework::ResourceDiff create(planned, Value::Null(planned.type()));
  EXPECT_TRUE(create.HasChange("s"));
  EXPECT_FALSE(create.HasChange("empty"));
  EXPECT_FALSE(create.HasChange("n"));
  EXPECT_TRUE(create.HasChange("u"));
  EXPECT_TRUE(create.HasChange("l"));
  EXPECT_TRUE(create.HasChange("l.0"));
  EXPECT_FALSE(create.HasChange("missing"));

  Value prior = Obj({{"s", Str("a")},
                     {"empty", Value::Null(list)},
                     {"n", Value::Null(Type::String())},
                     {"u", Str("u")},
                     {"l", Value::List(Type::String(), {Str("y")})}});
  framework::ResourceDiff update(planned, prior);
  EXPECT_FALSE(update.HasChange("s"));
  // An empty list planned over a null one is no change, although the two values are not the same.
  EXPECT_FALSE(update.HasChange("empty"));
  EXPECT_TRUE(update.HasChange("u"));
  EXPECT_TRUE(update.HasChange("l"));
  // Get reads the planned side: the prior list holds y at this index.
  EXPECT_EQ(update.Get("l.0"), Str("x"));
}

}  // namespace
}  // namespace lifecycle_test
