// The overlap reader of prebuild schedules against a plain reference reading
// of the same rules, and the preset read that applies it: every field reads
// to the same set or fails alike, every pair overlaps alike, and the read
// fails exactly with the check's own message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/conform.h"
#include "framework/msgpack.h"
#include "fuzz_support.h"
#include "provider/helpers/schedules.h"
#include "support/cron.h"

namespace {

using framework::Value;

// Go's Atoi on 64 bits: an optional sign, then one or more digits, no overflow.
std::optional<int64_t> ReferenceInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Catches both an empty text and a lone sign.
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Checked after each digit, so input of any length cannot overflow the 128-bit value. The
    // bound lets 9223372036854775808 through because with a minus sign it is INT64_MIN; without
    // one, the final range check refuses it.
    if (v > (__int128{1} << 63)) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Keeps empty pieces: "1,,2" gives "1", "" and "2", and an empty text gives one empty piece.
// ReferenceInt refuses an empty piece, so a stray comma makes the whole field fail.
std::vector<std::string_view> SplitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t cut = s.find(sep);
    out.push_back(s.substr(0, cut));
    // Must return before remove_prefix: npos + 1 wraps to 0, nothing would be removed and the loop
    // would not end.
    if (cut == std::string_view::npos) return out;
    s.remove_prefix(cut + 1);
  }
}

// Reads a field into a set with bit n for value n, or nothing if a part is bad. "1-3,5" sets bits
// 1, 2, 3 and 5, which is 0x2E. `max` may be at most 63. A star counts only as the whole field;
// "*,1" fails because "*" is not a number.
std::optional<uint64_t> ReferenceRange(std::string_view field, int max) {
  uint64_t set = 0;
  if (field == "*") {
    // Set bit by bit because max can be 63, where a mask built as (1 << (max + 1)) - 1 would shift
    // by the full width.
    for (int i = 0; i <= max; ++i) set |= uint64_t{1} << i;
    return set;
  }
  for (std::string_view part : SplitAll(field, ',')) {
    if (part.find('-') == std::string_view::npos) {
      const auto v = ReferenceInt(part);
      if (!v || *v < 0 || *v > max) return std::nullopt;
      set |= uint64_t{1} << *v;
      continue;
    }
    // A dash always means a range, so "-5" splits into "" and "5" and fails, while "+5" took the
    // branch above and reads as 5. The dash guarantees two pieces; further ones are not looked at.
    const auto pieces = SplitAll(part, '-');
    const auto start = ReferenceInt(pieces[0]);
    const auto end = ReferenceInt(pieces[1]);
    // Together these give 0 <= start <= end <= max, which keeps the shifts below in range.
    if (!start || !end || *start < 0 || *end > max || *end < *start) return std::nullopt;
    for (int64_t i = *start; i <= *end; ++i) set |= uint64_t{1} << i;
  }
  return set;
}

std::optional<bool> ReferenceOverlap(std::string_view x, std::string_view y, int max) {
  const auto a = ReferenceRange(x, max);
  if (!a) return std::nullopt;
  const auto b = ReferenceRange(y, max);
  if (!b) return std::nullopt;
  return (*a & *b) != 0;
}

// Compares months, then days, then hours; the minute field is not compared. "0 8-10 * * 1-5" and
// "30 10-12 * * 5" overlap: all months, Friday and hour 10 are shared, though the minutes differ.
std::optional<bool> ReferenceSchedulesOverlap(std::string_view a, std::string_view b) {
  const auto fa = support::cron::SplitFields(a);
  const auto fb = support::cron::SplitFields(b);
  if (fa.size() != 5 || fb.size() != 5) return std::nullopt;
  const auto months = ReferenceOverlap(fa[3], fb[3], 12);
  // Returns on a failure and on disjoint months alike, so later fields stay unread: with disjoint
  // months a malformed hour gives false, not a failure. The order of the steps is thus part of the
  // result.
  if (!months || !*months) return months;
  std::optional<bool> days;
  // One star among the days of the month leaves the weekdays to decide, and the other schedule's
  // day of the month is not even parsed.
  if (fa[2] == "*" || fb[2] == "*") {
    days = ReferenceOverlap(fa[4], fb[4], 6);
  } else if (fa[4] == "*" || fb[4] == "*") {
    days = ReferenceOverlap(fa[2], fb[2], 31);
  } else {
    // With all four day fields restricted, sharing either kind of day is enough, but both kinds
    // must read; otherwise `days` stays empty and the pair fails.
    const auto dom = ReferenceOverlap(fa[2], fb[2], 31);
    const auto dow = dom ? ReferenceOverlap(fa[4], fb[4], 6) : std::nullopt;
    if (dom && dow) days = *dom || *dow;
  }
  if (!days || !*days) return days;
  return ReferenceOverlap(fa[1], fb[1], 23);
}

const fuzz::ServedType& Preset() {
  for (const auto& t : fuzz::ServedTypes()) {
    if (t.name == "quern_workspace_preset") return t;
  }
  std::abort();
}

// The preset read with one pool whose schedules are these expressions.
plugin::ReadDataSourceResponse ReadPreset(const std::vector<std::string>& crons) {
  std::vector<Value> schedules;
  for (const auto& c : crons) {
    schedules.push_back(Value::Object({{"cron", Value::String(c)}, {"instances", Value::Int(1)}}));
  }
  // The lists and the set carry a default Type here; Conform below fits the whole value to the
  // served type before it is encoded.
  const Value scheduling =
      Value::Object({{"timezone", Value::String("UTC")},
                     {"schedule", Value::List(framework::Type(), std::move(schedules))}});
  const Value prebuilds = Value::Object(
      {{"instances", Value::Int(1)}, {"scheduling", Value::List(framework::Type(), {scheduling})}});
  const Value config = Value::Object({{"name", Value::String("p")},
                                      {"default", Value::Bool(false)},
                                      {"prebuilds", Value::Set(framework::Type(), {prebuilds})}});
  auto conformed = framework::Conform(config, Preset().type);
  fuzz::Require(conformed.ok(), "the preset configuration conforms");
  plugin::ReadDataSourceRequest req;
  req.type_name = "quern_workspace_preset";
  req.config = fuzz::Msgpack(framework::EncodeMsgpack(conformed.value()));
  return fuzz::ConfiguredService().ReadDataSource(req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Gives one to four pieces; the last keeps any further newlines. The cap bounds the pair loop
  // below at 16 comparisons.
  const auto crons = fuzz::Split(input, '\n', 4);

  for (const auto& field : crons) {
    // Four real field limits, plus 63 to reach the top bit of the set.
    for (int max : {6, 12, 23, 31, 63}) {
      const auto got = provider::helpers::ParseRange(field, max);
      const auto want = ReferenceRange(field, max);
      fuzz::Require(got.ok() == want.has_value(), "a field reads exactly when the reference reads it");
      if (got.ok()) fuzz::Require(got.value() == *want, "a field reads to the reference set");
    }
  }
  // Goes through ordered pairs, each schedule with itself included, so both argument orders are
  // tested and a single line still gets a comparison.
  for (size_t i = 0; i < crons.size(); ++i) {
    for (size_t j = 0; j < crons.size(); ++j) {
      const auto got = provider::helpers::SchedulesOverlap(crons[i], crons[j]);
      const auto want = ReferenceSchedulesOverlap(crons[i], crons[j]);
      fuzz::Require(got.ok() == want.has_value(), "a pair reads exactly when the reference reads it");
      if (got.ok()) fuzz::Require(got.value() == *want, "a pair overlaps as the reference says");
    }
  }

  // A set `check` holds the failure text. The same schedules then go through the served data
  // source, which must fail with that text behind its prefix as its sole diagnostic, or else
  // report no error.
  const support::Error check = provider::helpers::ValidateSchedules(crons);
  const auto answer = ReadPreset(crons);
  fuzz::CheckAnswer(answer.state, answer.diagnostics, Preset().type, true);
  if (check) {
    fuzz::Require(answer.diagnostics.size() == 1 &&
                      answer.diagnostics[0].summary == "schedules overlap with each other: " + *check,
                  "the read fails with the check's message");
  } else {
    fuzz::Require(!fuzz::HasError(answer.diagnostics), "the read passes when the check does");
  }
  return 0;
}
