/*
 * Sends hand-built requests to the service inside a Harness and inspects the diagnostics and
 * states in the responses. Configurations are encoded by Wire, or written or patched as raw
 * MessagePack bytes where no Value could produce them. Two kinds of failure are kept apart
 * throughout: a user's mistake is placed on an attribute by a path, while bytes that cannot be
 * read as a state or a planned value give an error without one. A failed request must also return
 * no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/harness.h"

namespace lifecycle_test {
namespace {

// The service is asked for the first as a resource and for the second as a data source. Each is an
// unknown type when asked for as the other, which the first test uses.
const char* kThing = "fixture_thing";
const char* kLookup = "fixture_lookup";

TEST(Wire, MalformedValuesAndUnknownTypesAreDiagnosed) {
  Harness h;
  plugin::DynamicValue garbage;
  // The length is given so that the string holds exactly these bytes, without a terminator.
  garbage.msgpack = std::string("\x85\xa4name\xc1", 7);
  plugin::DynamicValue truncated;
  // Ends right after a key, where its value should follow.
  truncated.msgpack = std::string("\x8b\xa2id", 4);
  plugin::DynamicValue wrong_shape = Wire(Obj({{"name", Str("n")}}));  // one attribute of many

  // One harness serves all three inputs and every request, so a failed request must leave the
  // service able to answer the next.
  for (const auto& bad : {garbage, truncated, wrong_shape}) {
    plugin::ValidateResourceTypeConfigRequest v;
    v.type_name = kThing;
    v.config = bad;
    EXPECT_TRUE(HasErrorIn(h.service().ValidateResourceTypeConfig(v).diagnostics));
    plugin::PlanResourceChangeRequest p;
    p.type_name = kThing;
    p.config = bad;
    p.proposed_new_state = bad;
    auto plan = h.service().PlanResourceChange(p);
    EXPECT_TRUE(HasErrorIn(plan.diagnostics));
    // The planned state must be absent, not present and empty, so a caller cannot take a failed
    // plan for a result.
    EXPECT_FALSE(plan.planned_state.has_value());
    plugin::ApplyResourceChangeRequest a;
    a.type_name = kThing;
    a.planned_state = bad;
    a.config = bad;
    auto apply = h.service().ApplyResourceChange(a);
    EXPECT_TRUE(HasErrorIn(apply.diagnostics));
    EXPECT_FALSE(apply.new_state.has_value());
    plugin::ReadResourceRequest r;
    r.type_name = kThing;
    r.current_state = bad;
    // Comes back unchanged although the state could not be read: a failed read must not lose the
    // private data.
    r.private_data = "opaque";
    auto read = h.service().ReadResource(r);
    EXPECT_TRUE(HasErrorIn(read.diagnostics));
    // Only the error: the unreadable bytes do not come back as the new state.
    EXPECT_FALSE(read.new_state.has_value());
    EXPECT_EQ(read.private_data, "opaque");
    plugin::ReadDataSourceRequest d;
    d.type_name = kLookup;
    d.config = bad;
    EXPECT_TRUE(HasErrorIn(h.service().ReadDataSource(d).diagnostics));
    plugin::ConfigureRequest c;
    c.config = bad;
    EXPECT_TRUE(HasErrorIn(h.service().Configure(c).diagnostics));
  }

  // No configuration is set here, yet exactly one diagnostic comes back, and it quotes the unknown
  // type name.
  plugin::ValidateResourceTypeConfigRequest v;
  v.type_name = "fixture_nothing";
  auto diags = h.service().ValidateResourceTypeConfig(v).diagnostics;
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_NE(diags[0].detail.find("\"fixture_nothing\""), std::string::npos);
  plugin::ReadDataSourceRequest d;
  d.type_name = kThing;  // a resource, not a data source
  EXPECT_TRUE(HasErrorIn(h.service().ReadDataSource(d).diagnostics));
  plugin::UpgradeResourceStateRequest u;
  // The reverse mix-up: a data source has no resource state to upgrade.
  u.type_name = kLookup;
  EXPECT_TRUE(HasErrorIn(h.service().UpgradeResourceState(u).diagnostics));
  EXPECT_EQ(h.service().Stop(), "");
}

TEST(Validate, DiagnosticsReachTheWireWithPaths) {
  Harness h;
  plugin::ValidateResourceTypeConfigRequest v;
  v.type_name = kThing;
  // Port 101 is one over the limit named in the expected summary, and it sits in a list so that
  // the path needs an index.
  v.config = Wire(h.config(kThing, Obj({{"name", Str("n")}, {"rule", List({Obj({{"port", Int(101)}})})}})));
  auto diags = h.service().ValidateResourceTypeConfig(v).diagnostics;
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].summary, "rule.0.port over 100");
  // The dotted key rule.0.port becomes three steps: a name, an integer index and a name. The
  // assertion also guards the indexing below.
  ASSERT_EQ(diags[0].attribute.size(), 3u);
  EXPECT_EQ(diags[0].attribute[0].kind, plugin::PathStep::Kind::AttributeName);
  EXPECT_EQ(diags[0].attribute[1].kind, plugin::PathStep::Kind::ElementKeyInt);
  EXPECT_EQ(diags[0].attribute[1].index, 0);
  EXPECT_EQ(diags[0].attribute[2].name, "port");

  plugin::ValidateDataSourceConfigRequest d;
  d.type_name = kLookup;
  // Setting value alone brings two errors. The summaries are compared as a vector, so their order
  // is checked too.
  d.config = Wire(h.config(kLookup, Obj({{"value", Str("v")}})));
  EXPECT_EQ(Summaries(h.service().ValidateDataSourceConfig(d).diagnostics),
            (std::vector<std::string>{"Missing required argument", "Value for unconfigurable attribute"}));
}

// Terraform hands on any number the configuration language holds; one that
// no integer attribute holds is the user's error, placed on the attribute.
TEST(Validate, NumbersNoIntegerHoldsAreErrorsOnTheirAttribute) {
  Harness h;
  // A marker number in the configuration, replaced by the bytes under test.
  const int64_t kMarker = 0x7fff0001;
  // The explicit length matters: the bytes include a zero, and without the length the string would
  // end before it, after three of the five bytes. The same holds for the fraction below.
  const std::string marker_bytes("\xce\x7f\xff\x00\x01", 5);
  const std::string fraction("\xcb\x3f\xf8\x00\x00\x00\x00\x00\x00", 9);
  // Twenty digits, carried as text. The largest signed 64-bit integer has nineteen, so this number
  // cannot fit.
  const std::string too_big = "\xb4" + std::string(20, '9');
  // Encodes a configuration that holds the marker, then swaps the marker's bytes for the number
  // under test. Only the first match is replaced, so each partial value should contain the marker
  // once.
  auto wire = [&](const Value& partial, const std::string& number) {
    plugin::DynamicValue d = Wire(h.config(kThing, partial));
    size_t at = d.msgpack.find(marker_bytes);
    // An ASSERT cannot be used here, because it returns without a value and this lambda returns
    // one. If the marker is missing, the replace below throws std::out_of_range.
    EXPECT_NE(at, std::string::npos);
    d.msgpack.replace(at, marker_bytes.size(), number);
    return d;
  };
  struct Case {
    Value partial;
    std::string number;
    std::string place;  // the dotted key of the number
    std::string detail;
    std::string path;
    // Zero can stand for no index because the first step of a path is an attribute name.
    size_t index_step;  // position of a list index in the path, or 0
  };
  const std::vector<Case> cases = {
      {Obj({{"name", Str("n")}, {"count", Int(kMarker)}}), fraction, "count",
       "Inappropriate value for attribute \"count\": a whole number is required.", "count", 0},
      {Obj({{"name", Str("n")}, {"rule", List({Obj({{"port", Int(kMarker)}})})}}), too_big, "rule.0.port",
       "Inappropriate value for attribute \"rule.0.port\": the number does not fit a 64-bit integer.",
       "rule.0.port", 1},
      // A path cannot point into a set element: the set's own path.
      {Obj({{"name", Str("n")},
            {"monitor",
             List({Obj({{"path", Str("/")}, {"memory", List({Obj({{"threshold", Int(kMarker)}})})}})})}}),
       fraction, "monitor.0.memory.0.threshold",
       "Inappropriate value for attribute \"monitor.0.memory.0.threshold\": a whole number is required.",
       "monitor", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    plugin::DynamicValue bad = wire(c.partial, c.number);
    plugin::ValidateResourceTypeConfigRequest v;
    v.type_name = kThing;
    v.config = bad;
    // The same bytes go in twice, as configuration and as proposed state, and still only one
    // diagnostic is expected: the one about the configuration.
    plugin::PlanResourceChangeRequest p;
    p.type_name = kThing;
    p.config = bad;
    p.proposed_new_state = bad;
    for (const plugin::Diagnostics& diags : {h.service().ValidateResourceTypeConfig(v).diagnostics,
                                             h.service().PlanResourceChange(p).diagnostics}) {
      ASSERT_EQ(diags.size(), 1u);
      EXPECT_EQ(diags[0].severity, plugin::Diagnostic::Severity::Error);
      EXPECT_EQ(diags[0].summary, "Incorrect attribute value type");
      EXPECT_EQ(diags[0].detail, c.detail);
      EXPECT_EQ(PathText(diags[0].attribute), c.path);
      for (size_t i = 0; i < diags[0].attribute.size(); ++i) {
        // For rule.0.port, step 1 must be an index and steps 0 and 2 names. The i > 0 part keeps
        // step 0 a name in the cases that have no index.
        EXPECT_EQ(diags[0].attribute[i].kind, i == c.index_step && i > 0
                                                  ? plugin::PathStep::Kind::ElementKeyInt
                                                  : plugin::PathStep::Kind::AttributeName);
      }
    }

    // In a state or a planned value the same bytes are a fault of the wire.
    plugin::PlanResourceChangeRequest prior;
    // Only the prior state is bad here; the configuration is good, so the error can come from
    // nowhere else.
    prior.type_name = kThing;
    prior.prior_state = bad;
    prior.config = Wire(h.config(kThing, Obj({{"name", Str("n")}})));
    prior.proposed_new_state = prior.config;
    plugin::ReadResourceRequest r;
    r.type_name = kThing;
    r.current_state = bad;
    plugin::ApplyResourceChangeRequest a;
    a.type_name = kThing;
    a.planned_state = bad;
    // The configuration is bad as well, but the one error expected from apply is about the planned
    // state.
    a.config = bad;
    for (const auto& [diags, summary] : std::vector<std::pair<plugin::Diagnostics, std::string>>{
             {h.service().PlanResourceChange(prior).diagnostics, "Malformed prior state"},
             {h.service().ReadResource(r).diagnostics, "Malformed current state"},
             {h.service().ApplyResourceChange(a).diagnostics, "Malformed planned state"}}) {
      ASSERT_EQ(diags.size(), 1u);
      EXPECT_EQ(diags[0].summary, summary);
      // The detail still names the place of the number by its dotted key, which is the only
      // pointer to it since the path is empty.
      EXPECT_NE(diags[0].detail.find("cannot be read: " + c.place + ": "), std::string::npos)
          << diags[0].detail;
      EXPECT_TRUE(diags[0].attribute.empty());
    }
  }

  // Bytes that are no value at all stay a malformed configuration.
  plugin::ValidateResourceTypeConfigRequest garbage;
  garbage.type_name = kThing;
  // The literal is split because c is a hex digit: joined up, the escape before it would run on
  // into the word.
  garbage.config.msgpack = std::string(
      "\x81\xa5"
      "count\xc1",
      8);
  auto diags = h.service().ValidateResourceTypeConfig(garbage).diagnostics;
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].summary, "Malformed resource configuration");
}

}  // namespace
}  // namespace lifecycle_test
