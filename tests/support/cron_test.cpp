#include "support/cron.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace support::cron {
namespace {

enum class Config { Script, Check, Prebuild };

const ParserConfig& configOf(Config c) {
  switch (c) {
    case Config::Script:
      return ScriptConfig();
    case Config::Check:
      return CheckConfig();
    case Config::Prebuild:
      return PrebuildConfig();
  }
  return ScriptConfig();
}

struct OutcomeCase {
  Config config;
  std::string spec;
  std::string error;  // empty: accepted
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << '"' << c.spec << '"'; }

class CronOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CronOutcome, AcceptsOrRejectsWithTheExactCause) {
  const OutcomeCase& c = GetParam();
  auto r = Parse(configOf(c.config), c.spec);
  if (c.error.empty()) {
    EXPECT_TRUE(r.ok()) << c.spec << " -> " << (r.ok() ? "" : r.error());
  } else {
    ASSERT_FALSE(r.ok()) << c.spec;
    EXPECT_EQ(r.error(), c.error) << c.spec;
  }
}

const std::string kBadSyntax = ": invalid syntax";

INSTANTIATE_TEST_SUITE_P(
    Table, CronOutcome,
    ::testing::Values(
        // Field counts and the optional day of week.
        OutcomeCase{Config::Script, "0 0 22 * * *", ""}, OutcomeCase{Config::Script, "*/5 * * * *", ""},
        OutcomeCase{Config::Script, "* * *", "expected 5 to 6 fields, found 3: [* * *]"},
        OutcomeCase{Config::Script, "0 0 0 * * * *", "expected 5 to 6 fields, found 7: [0 0 0 * * * *]"},
        OutcomeCase{Config::Script, "   ", "expected 5 to 6 fields, found 0: []"},
        OutcomeCase{Config::Script, "", "empty spec string"}, OutcomeCase{Config::Check, "* * * *", ""},
        OutcomeCase{Config::Check, "* * *", "expected 4 to 5 fields, found 3: [* * *]"},
        OutcomeCase{Config::Prebuild, "* 8-17 * * 1-5", ""},
        OutcomeCase{Config::Prebuild, "* * * *", "expected exactly 5 fields, found 4: [* * * *]"},
        OutcomeCase{Config::Prebuild, "* * * * * *", "expected exactly 5 fields, found 6: [* * * * * *]"},
        // Runs of white space of any kind separate fields (tab, NBSP, ideographic space).
        OutcomeCase{Config::Script, "\t0\t 0  22 *\xC2\xA0*\xE3\x80\x80* \n", ""},
        // Five fields under the script configuration: the fifth is the month.
        OutcomeCase{Config::Script, "0 22 * * 1-5", ""},
        OutcomeCase{Config::Script, "30 * * * 0", "beginning of range (0) below minimum (1): 0"},
        // Bounds and ranges.
        OutcomeCase{Config::Script, "0 0 24 * * *", "end of range (24) above maximum (23): 24"},
        OutcomeCase{Config::Script, "0 0 0 * * 7", "end of range (7) above maximum (6): 7"},
        OutcomeCase{Config::Script, "0 0 0 0 * *", "beginning of range (0) below minimum (1): 0"},
        OutcomeCase{Config::Script, "0 10-5 * * * *",
                    "beginning of range (10) beyond end of range (5): 10-5"},
        OutcomeCase{Config::Script, "0 70/5 * * * *",
                    "beginning of range (70) beyond end of range (59): 70/5"},
        OutcomeCase{Config::Script, "0 0 0 1-2-3 * *", "too many hyphens: 1-2-3"},
        OutcomeCase{Config::Script, "0 */2/3 * * * *", "too many slashes: */2/3"},
        OutcomeCase{Config::Script, "0 */0 * * * *", "step of range should be a positive number: */0"},
        // The parse of the start comes before the hyphen and slash counts.
        OutcomeCase{Config::Script, "0 x-1-2 * * * *",
                    "failed to parse int from x: strconv.Atoi: parsing \"x\"" + kBadSyntax},
        OutcomeCase{Config::Script, "0 x/2/3 * * * *",
                    "failed to parse int from x: strconv.Atoi: parsing \"x\"" + kBadSyntax},
        // Fields are parsed from seconds on, items in written order.
        OutcomeCase{Config::Script, "60 x * * * *", "end of range (60) above maximum (59): 60"},
        OutcomeCase{Config::Script, "0 1,99,x * * * *", "end of range (99) above maximum (59): 99"},
        // Values: plus sign, negatives, overflow, names.
        OutcomeCase{Config::Script, "+5 +1-+3 * * * *", ""},
        OutcomeCase{Config::Script, "-5 * * * * *",
                    "failed to parse int from : strconv.Atoi: parsing \"\"" + kBadSyntax},
        OutcomeCase{Config::Script, "0 0 0 * * */-1", "negative number (-1) not allowed: -1"},
        OutcomeCase{Config::Script, "0 99999999999999999999 * * * *",
                    "failed to parse int from 99999999999999999999: strconv.Atoi: parsing "
                    "\"99999999999999999999\": value out of range"},
        OutcomeCase{Config::Script, "0 0 0 * JAN-Mar mon", ""},
        OutcomeCase{Config::Script, "0 0 0 * * monday",
                    "failed to parse int from monday: strconv.Atoi: parsing \"monday\"" + kBadSyntax},
        OutcomeCase{Config::Script, "0 0 0 jan * *",
                    "failed to parse int from jan: strconv.Atoi: parsing \"jan\"" + kBadSyntax},
        OutcomeCase{Config::Script, "0 0 0 * * */mon",
                    "failed to parse int from mon: strconv.Atoi: parsing \"mon\"" + kBadSyntax},
        // "*" and "?" take the whole range; what follows their hyphen is ignored.
        OutcomeCase{Config::Script, "0 *-junk ?-5-9 * * ?", ""},
        // Empty list items are skipped; a field of commas only matches nothing.
        OutcomeCase{Config::Script, ",,, 1,,3 * * * *", ""},
        // Descriptors.
        OutcomeCase{Config::Script, "@daily", ""}, OutcomeCase{Config::Script, "@every 1h30m", ""},
        OutcomeCase{Config::Script, "@fortnightly", "unrecognized descriptor: @fortnightly"},
        OutcomeCase{Config::Script, "@Daily", "unrecognized descriptor: @Daily"},
        OutcomeCase{Config::Script, "@daily ", "unrecognized descriptor: @daily "},
        OutcomeCase{Config::Script, "@every", "unrecognized descriptor: @every"},
        OutcomeCase{Config::Script, "@every 1d",
                    "failed to parse duration @every 1d: time: unknown unit \"d\" in duration \"1d\""},
        OutcomeCase{Config::Script, "@every ",
                    "failed to parse duration @every : time: invalid duration \"\""},
        OutcomeCase{Config::Prebuild, "@daily", "parser does not accept descriptors: @daily"},
        // Time-zone prefixes.
        OutcomeCase{Config::Script, "TZ=UTC 0 0 9 * * *", ""},
        OutcomeCase{Config::Script, "CRON_TZ=America/New_York 0 0 9 * * *", ""},
        OutcomeCase{Config::Script, "TZ= 0 0 9 * * *", ""},
        OutcomeCase{Config::Script, "TZ=Local   @hourly  ", ""},
        OutcomeCase{Config::Script, "TZ=Mars/Olympus 0 0 9 * * *",
                    "provided bad location Mars/Olympus: unknown time zone Mars/Olympus"},
        OutcomeCase{Config::Script, "TZ=../etc/passwd 0 0 9 * * *",
                    "provided bad location ../etc/passwd: time: invalid location name"},
        OutcomeCase{Config::Script, "TZ=/etc/localtime 0 0 9 * * *",
                    "provided bad location /etc/localtime: time: invalid location name"},
        OutcomeCase{Config::Script, "TZ=UTC", "missing space after the time zone: TZ=UTC"},
        OutcomeCase{Config::Script, "CRON_TZ=UTC\t@daily",
                    "missing space after the time zone: CRON_TZ=UTC\t@daily"},
        // The zone name runs to the first blank, tabs included.
        OutcomeCase{Config::Script, "CRON_TZ=UTC\t0 0 9 * * *",
                    "provided bad location UTC\t0: unknown time zone UTC\t0"},
        OutcomeCase{Config::Script, "TZ=UTC ", "expected 5 to 6 fields, found 0: []"},
        OutcomeCase{Config::Prebuild, "TZ=UTC * * * * *", ""},
        OutcomeCase{Config::Prebuild, "TZ=UTC @daily", "parser does not accept descriptors: @daily"}));

TEST(CronParse, FieldBitsFollowTheGrammar) {
  auto bits = [](std::initializer_list<int> values) {
    uint64_t b = 0;
    for (int v : values) b |= uint64_t{1} << v;
    return b;
  };
  auto r = Parse(ScriptConfig(), "30 0 9 * * 1-5");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().second, bits({30}));
  EXPECT_EQ(r.value().minute, bits({0}));
  EXPECT_EQ(r.value().hour, bits({9}));
  EXPECT_EQ(r.value().day_of_week, bits({1, 2, 3, 4, 5}));
  EXPECT_EQ(r.value().location, "UTC");

  r = Parse(ScriptConfig(), "0 */5 * * * *");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().minute, bits({0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}));
  EXPECT_EQ(r.value().day_of_month, (uint64_t{1} << 32) - 2);  // 1..31

  // N/S runs from N to the maximum; A-B/S stays inside A..B.
  r = Parse(ScriptConfig(), "5/15 10-20/5 * * * *");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().second, bits({5, 20, 35, 50}));
  EXPECT_EQ(r.value().minute, bits({10, 15, 20}));

  // Names in any letter case, including the rune that Go lowers to "i".
  r = Parse(ScriptConfig(), "0 0 0 * JAN-Mar,dEc FR\xC4\xB0");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().month, bits({1, 2, 3, 12}));
  EXPECT_EQ(r.value().day_of_week, bits({5}));

  // Five fields: the script configuration reads seconds..month, any day of
  // week; the check configuration minutes..day of week with second 0.
  r = Parse(ScriptConfig(), "*/5 * * * *");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().second, bits({0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}));
  EXPECT_EQ(r.value().day_of_week, bits({0, 1, 2, 3, 4, 5, 6}));
  r = Parse(CheckConfig(), "*/5 * * * 1");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().second, bits({0}));
  EXPECT_EQ(r.value().minute, bits({0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}));
  EXPECT_EQ(r.value().day_of_week, bits({1}));

  r = Parse(ScriptConfig(), ",,, 1,,3 * * * *");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().second, 0u);
  EXPECT_EQ(r.value().minute, bits({1, 3}));

  r = Parse(ScriptConfig(), "0 *-3 * * * *");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().minute, (uint64_t{1} << 60) - 1);
}

TEST(CronParse, DescriptorsAndTimeZones) {
  auto yearly = Parse(ScriptConfig(), "@annually");
  ASSERT_TRUE(yearly.ok());
  EXPECT_EQ(yearly.value().month, uint64_t{1} << 1);
  EXPECT_EQ(yearly.value().day_of_month, uint64_t{1} << 1);
  EXPECT_EQ(yearly.value().hour, 1u);

  auto weekly = Parse(ScriptConfig(), "@weekly");
  ASSERT_TRUE(weekly.ok());
  EXPECT_EQ(weekly.value().day_of_week, 1u);
  EXPECT_EQ(weekly.value().day_of_month, (uint64_t{1} << 32) - 2);

  auto hourly = Parse(ScriptConfig(), "@hourly");
  ASSERT_TRUE(hourly.ok());
  EXPECT_EQ(hourly.value().hour, (uint64_t{1} << 24) - 1);
  EXPECT_EQ(hourly.value().minute, 1u);

  struct Every {
    std::string duration;
    int64_t seconds;
  };
  for (const Every& e : std::vector<Every>{{"1h30m", 5400},
                                           {"90s", 90},
                                           {"1.9s", 1},
                                           {"2.5s", 2},
                                           {"500ms", 1},
                                           {"1\xC2\xB5s", 1},
                                           {"-1h", 1},
                                           {"0", 1},
                                           {"1h0.5m", 3630}}) {
    auto r = Parse(ScriptConfig(), "@every " + e.duration);
    ASSERT_TRUE(r.ok()) << e.duration << ": " << r.error();
    EXPECT_EQ(r.value().every_seconds, e.seconds) << e.duration;
    EXPECT_EQ(r.value().minute, 0u);
  }

  auto ny = Parse(ScriptConfig(), "CRON_TZ=America/New_York  @every 2m ");
  ASSERT_TRUE(ny.ok()) << ny.error();
  EXPECT_EQ(ny.value().location, "America/New_York");
  EXPECT_EQ(ny.value().every_seconds, 120);

  auto local = Parse(ScriptConfig(), "TZ=Local 0 0 9 * * *");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local.value().location, "Local");
  auto empty = Parse(ScriptConfig(), "TZ= 0 0 9 * * *");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().location, "UTC");
}

TEST(CronSplitFields, SplitsAtRunsOfUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(SplitFields(""), V{});
  EXPECT_EQ(SplitFields(" \t\n"), V{});
  EXPECT_EQ(SplitFields("  a  b\tc "), (V{"a", "b", "c"}));
  // U+0085, U+2002, U+205F separate; U+00B5 (not a space) and broken
  // sequences stay inside a field.
  EXPECT_EQ(SplitFields("a\xC2\x85"
                        "b\xE2\x80\x82"
                        "c\xE2\x81\x9F"
                        "d"),
            (V{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitFields("a\xC2\xB5 \xE2\x80 \xC2"), (V{"a\xC2\xB5", "\xE2\x80", "\xC2"}));
}

}  // namespace
}  // namespace support::cron
