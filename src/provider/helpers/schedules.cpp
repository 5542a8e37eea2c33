/*
 * Decides whether two schedules of a list can fall in the same hour, by turning cron fields into
 * 64-bit sets and intersecting them. ValidateSchedules hands each pair to SchedulesOverlap, which
 * compares months, days and hours through CheckOverlap and ParseRange. Nothing is kept between
 * calls, and errors travel up as text, gaining a prefix on the way.
 */
#include "provider/helpers/schedules.h"

#include "support/cron.h"
#include "support/goformat.h"
#include "support/strconv.h"

namespace provider::helpers {
namespace {

using support::Result;

// Only upper bounds are listed, because ParseRange starts every field at 0: a "*" month sets bits
// 0 to 12.
constexpr int kHourMax = 23, kDayOfMonthMax = 31, kMonthMax = 12, kDayOfWeekMax = 6;

// Both ends are inclusive: span(9, 11) sets bits 9, 10 and 11, which is 0xE00. Callers must keep
// the ends within 0 to 63, since a wider shift is undefined.
uint64_t span(int64_t from, int64_t to) {
  uint64_t bits = 0;
  for (int64_t i = from; i <= to; ++i) bits |= uint64_t{1} << i;
  return bits;
}

template <typename T>
Result<T> wrap(const std::string& prefix, const std::string& error) {
  return Result<T>::Error(prefix + error);
}

}  // namespace

// The sets of all parts are joined: "1-3,5" with max 6 gives bits 1, 2, 3 and 5, the number 46. A
// "*" is a wildcard only as the whole field, not inside a list.
Result<uint64_t> ParseRange(std::string_view field, int max) {
  if (max < 0 || max > 63) return Result<uint64_t>::Error("invalid maximum " + std::to_string(max));
  if (field == "*") return span(0, max);

  uint64_t set = 0;
  for (;;) {
    const std::size_t comma = field.find(',');
    const std::string_view part = field.substr(0, comma);
    // A leading minus is taken for the range hyphen, so "-1" fails as a range with an empty start.
    const std::size_t hyphen = part.find('-');
    if (hyphen == std::string_view::npos) {
      auto v = support::Atoi(part);
      if (!v.ok()) return wrap<uint64_t>("invalid value: ", v.error());
      if (v.value() < 0 || v.value() > max) {
        return Result<uint64_t>::Error("invalid value " + std::to_string(v.value()) +
                                       ": must be between 0 and " + std::to_string(max));
      }
      set |= uint64_t{1} << v.value();
    } else {
      // Pieces after the second hyphen are ignored.
      const std::string_view rest = part.substr(hyphen + 1);
      auto start = support::Atoi(part.substr(0, hyphen));
      if (!start.ok()) return wrap<uint64_t>("invalid start value in range: ", start.error());
      auto end = support::Atoi(rest.substr(0, rest.find('-')));
      if (!end.ok()) return wrap<uint64_t>("invalid end value in range: ", end.error());
      // Together the tests give 0 <= start <= end <= max, which span needs. A range that wraps is
      // refused: hours 22-2 must be written 22-23,0-2.
      if (start.value() < 0 || end.value() > max || end.value() < start.value()) {
        return Result<uint64_t>::Error("invalid range " + std::to_string(start.value()) + "-" +
                                       std::to_string(end.value()) + ": values must be between 0 and " +
                                       std::to_string(max));
      }
      set |= span(start.value(), end.value());
    }
    // This test must precede the cut: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (comma == std::string_view::npos) return set;
    field.remove_prefix(comma + 1);
  }
}

Result<bool> CheckOverlap(std::string_view a, std::string_view b, int max) {
  auto x = ParseRange(a, max);
  if (!x.ok()) return Result<bool>::Error(x.error());
  auto y = ParseRange(b, max);
  if (!y.ok()) return Result<bool>::Error(y.error());
  return (x.value() & y.value()) != 0;
}

// Only the exact text "*" is a wildcard; "0-6" is not. With a wildcard, the pair left out is not
// even parsed, so a bad value there goes unreported.
Result<bool> DaysOverlap(std::string_view dom_a, std::string_view dow_a, std::string_view dom_b,
                         std::string_view dow_b) {
  if (dom_a == "*" || dom_b == "*") return CheckOverlap(dow_a, dow_b, kDayOfWeekMax);
  if (dow_a == "*" || dow_b == "*") return CheckOverlap(dom_a, dom_b, kDayOfMonthMax);
  auto dom = CheckOverlap(dom_a, dom_b, kDayOfMonthMax);
  // Both pairs are parsed before either answer counts, so a bad day of week fails even when the
  // days of month overlap.
  if (!dom.ok()) return dom;
  auto dow = CheckOverlap(dow_a, dow_b, kDayOfWeekMax);
  if (!dow.ok()) return dow;
  return dom.value() || dow.value();
}

Result<bool> SchedulesOverlap(std::string_view a, std::string_view b) {
  const auto fa = support::cron::SplitFields(a);
  const auto fb = support::cron::SplitFields(b);
  for (const auto& [text, fields] : {std::pair{a, &fa}, std::pair{b, &fb}}) {
    if (fields->size() != 5) {
      return Result<bool>::Error("schedule " + support::Quote(text) + " has " +
                                 std::to_string(fields->size()) +
                                 " fields, expected 5 fields (minute hour day-of-month month day-of-week)");
    }
  }
  // The fields are minute 0, hour 1, day of month 2, month 3, day of week 4. The minute is never
  // compared: "0 9 * * 1" and "30 9 * * 1" overlap.
  auto months = CheckOverlap(fa[3], fb[3], kMonthMax);
  if (!months.ok()) return wrap<bool>("invalid month range: ", months.error());
  if (!months.value()) return false;
  auto days = DaysOverlap(fa[2], fa[4], fb[2], fb[4]);
  if (!days.ok()) return wrap<bool>("invalid day range: ", days.error());
  if (!days.value()) return false;
  auto hours = CheckOverlap(fa[1], fb[1], kHourMax);
  if (!hours.ok()) return wrap<bool>("invalid hour range: ", hours.error());
  return hours.value();
}

// With fewer than two schedules there is no pair, so nothing is parsed and the result is success.
support::Error ValidateSchedules(const std::vector<std::string>& schedules) {
  for (std::size_t i = 0; i < schedules.size(); ++i) {
    for (std::size_t j = i + 1; j < schedules.size(); ++j) {
      auto overlap = SchedulesOverlap(schedules[i], schedules[j]);
      if (!overlap.ok()) return "invalid schedule: " + overlap.error();
      if (overlap.value()) return "schedules overlap: " + schedules[i] + " and " + schedules[j];
    }
  }
  return std::nullopt;
}

}  // namespace provider::helpers
