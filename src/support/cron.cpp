/*
 * Turns cron text into a Schedule made of one bit mask per field, where bit n set means that value
 * n matches. Parse takes off an optional time zone prefix, then either hands an "@" descriptor to
 * parseDescriptor or splits the text with SplitFields and fills in fields that were not written.
 * Each field then goes through parseField, parseItem and parseValue, and the first error ends the
 * parse. The three configs decide which fields are written and whether descriptors are accepted.
 */
#include "support/cron.h"

#include <array>
#include <cstddef>

#include "support/duration.h"
#include "support/strconv.h"
#include "support/timezone.h"

namespace support::cron {
namespace {

constexpr std::size_t kFieldCount = 6;

// Both limits are inclusive. None exceeds 59, so every value has its own bit in a 64-bit mask.
struct Bounds {
  uint64_t min;
  uint64_t max;
  const std::array<std::string_view, 13>* names;  // index = value; empty entries unused
};

// The blank first entry shifts the names so that the index is the month number: "jan" is 1.
constexpr std::array<std::string_view, 13> kMonthNames{"",    "jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
// Seven names fill a table of 13; the rest stay empty and lookupName passes over them. Sunday is
// 0.
constexpr std::array<std::string_view, 13> kDayNames{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Rows run second, minute, hour, day of month, month, day of week. index() turns a Field straight
// into a row number, so this order, kFixed and the Field enumerators must agree.
constexpr std::array<Bounds, kFieldCount> kBounds{{
    {0, 59, nullptr},
    {0, 59, nullptr},
    {0, 23, nullptr},
    {1, 31, nullptr},
    {1, 12, &kMonthNames},
    {0, 6, &kDayNames},
}};
// Text used for a field that is not written: time fields fall to 0, date fields match everything.
constexpr std::array<std::string_view, kFieldCount> kFixed{"0", "0", "0", "*", "*", "*"};

std::size_t index(Field f) { return static_cast<std::size_t>(f); }

// For example, 0 to 59 in steps of 15 sets bits 0, 15, 30 and 45. The step must not be 0, or the
// loop would not end, and end must stay below 64 for the shift to be defined. parseItem checks
// both first.
uint64_t bitsFromTo(uint64_t start, uint64_t end, uint64_t step) {
  uint64_t bits = 0;
  for (uint64_t i = start; i <= end; i += step) bits |= uint64_t{1} << i;
  return bits;
}
uint64_t all(std::size_t field) { return bitsFromTo(kBounds[field].min, kBounds[field].max, 1); }

// Width of the Unicode white-space rune (Go's unicode.IsSpace) that starts at
// s[i], or 0. Lead bytes of the multi-byte spaces can never sit inside another
// rune, so scanning byte by byte finds the same runes as decoding would.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would match
  // none of the cases below.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  switch (b(0)) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
    case 0xC2:  // U+0085, U+00A0
      return left >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return left >= 3 && b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (left < 3) return 0;
      if (b(1) == 0x80)
        return (b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF ? 3 : 0;
      return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return left >= 3 && b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// Width of a white-space rune that ends the text, or 0.
std::size_t spaceBefore(std::string_view s) {
  for (std::size_t w = 1; w <= 3 && w <= s.size(); ++w) {
    // The width must equal w exactly, so that the rune found ends at the end of the text.
    if (spaceAt(s, s.size() - w) == w) return w;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  std::size_t w;
  while (!s.empty() && (w = spaceAt(s, 0)) > 0) s.remove_prefix(w);
  while (!s.empty() && (w = spaceBefore(s)) > 0) s.remove_suffix(w);
  return s;
}

std::string joinFields(const std::vector<std::string_view>& fields) {
  std::string out = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ' ';
    out += fields[i];
  }
  out += ']';
  return out;
}

// Names match in any letter case, as Go's strings.ToLower sees it: besides
// ASCII, U+0130 lowers to "i" and U+212A (Kelvin) to "k".
std::optional<uint64_t> lookupName(std::string_view text, const std::array<std::string_view, 13>& names) {
  // Every name has three letters, so a fourth character already rules out a match, and the check
  // below keeps the buffer from overflowing.
  char lowered[3];
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (n == sizeof lowered) return std::nullopt;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      lowered[n++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      i += 1;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      lowered[n++] = 'i';
      i += 2;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      lowered[n++] = 'k';
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  const std::string_view key(lowered, n);
  for (std::size_t v = 0; v < names.size(); ++v) {
    // Blank entries are skipped, since an empty text would otherwise match the blank month and
    // yield 0.
    if (!names[v].empty() && names[v] == key) return v;
  }
  return std::nullopt;
}

Result<uint64_t> parseNumber(std::string_view text) {
  auto n = Atoi(text);
  if (!n.ok())
    return Result<uint64_t>::Error("failed to parse int from " + std::string(text) + ": " + n.error());
  if (n.value() < 0) {
    return Result<uint64_t>::Error("negative number (" + std::to_string(n.value()) +
                                   ") not allowed: " + std::string(text));
  }
  return static_cast<uint64_t>(n.value());
}

Result<uint64_t> parseValue(std::string_view text, const Bounds& bounds) {
  if (bounds.names != nullptr) {
    // Names are tried first; text that is not a name falls through to the number parser, whose
    // error is the one reported.
    if (auto v = lookupName(text, *bounds.names)) return *v;
  }
  return parseNumber(text);
}

// One item: a range ("*", "?", N, or A-B), optionally "/" and a step.
Result<uint64_t> parseItem(std::string_view item, const Bounds& bounds) {
  // Traced for "1-5/2": the range part is "1-5", start is 1, end is 5 and the step is 2, which
  // gives 1, 3 and 5.
  const std::size_t slash = item.find('/');
  const std::string_view rangePart = item.substr(0, slash);
  const std::size_t hyphen = rangePart.find('-');
  const std::string_view first = rangePart.substr(0, hyphen);
  const bool singlePiece = hyphen == std::string_view::npos;
  auto fail = [&](std::string message) {
    return Result<uint64_t>::Error(std::move(message) + std::string(item));
  };

  uint64_t start, end;
  if (first == "*" || first == "?") {
    start = bounds.min;
    end = bounds.max;
  } else {
    auto s = parseValue(first, bounds);
    if (!s.ok()) return s;
    start = end = s.value();
    if (!singlePiece) {
      const std::string_view rest = rangePart.substr(hyphen + 1);
      if (rest.find('-') != std::string_view::npos) return fail("too many hyphens: ");
      auto e = parseValue(rest, bounds);
      if (!e.ok()) return e;
      end = e.value();
    }
  }

  uint64_t step = 1;
  if (slash != std::string_view::npos) {
    const std::string_view stepText = item.substr(slash + 1);
    if (stepText.find('/') != std::string_view::npos) return fail("too many slashes: ");
    auto s = parseNumber(stepText);
    if (!s.ok()) return s;
    step = s.value();
    // A single value with a step runs on to the maximum: "5/15" in the minute field gives 5, 20,
    // 35 and 50.
    if (singlePiece) end = bounds.max;
  }

  if (start < bounds.min) {
    return fail("beginning of range (" + std::to_string(start) + ") below minimum (" +
                std::to_string(bounds.min) + "): ");
  }
  if (end > bounds.max) {
    return fail("end of range (" + std::to_string(end) + ") above maximum (" + std::to_string(bounds.max) +
                "): ");
  }
  // Ranges do not wrap around: "fri-mon" becomes 5 to 1 and is refused.
  if (start > end) {
    return fail("beginning of range (" + std::to_string(start) + ") beyond end of range (" +
                std::to_string(end) + "): ");
  }
  if (step == 0) return fail("step of range should be a positive number: ");
  return bitsFromTo(start, end, step);
}

// A comma-separated list of items; empty items are skipped.
Result<uint64_t> parseField(std::string_view field, const Bounds& bounds) {
  uint64_t bits = 0;
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    const std::string_view item = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view{} : field.substr(comma + 1);
    if (item.empty()) continue;
    auto b = parseItem(item, bounds);
    if (!b.ok()) return b;
    // Masks are joined by OR, so repeated or overlapping items do no harm: "1-3,2" gives the same
    // mask as "1-3".
    bits |= b.value();
  }
  return bits;
}

Result<Schedule> parseDescriptor(std::string_view spec, Schedule schedule) {
  constexpr std::size_t kHour = 2, kDom = 3, kMonth = 4, kDow = 5;
  // The arguments are masks, not values: 1 is bit 0, meaning midnight or Sunday, and 1u << 1 is
  // day 1 or January. The location already set in schedule is kept.
  const auto fixed = [&](uint64_t hour, uint64_t dom, uint64_t month, uint64_t dow) {
    schedule.second = 1;
    schedule.minute = 1;
    schedule.hour = hour;
    schedule.day_of_month = dom;
    schedule.month = month;
    schedule.day_of_week = dow;
    return schedule;
  };
  if (spec == "@yearly" || spec == "@annually") return fixed(1, 1u << 1, 1u << 1, all(kDow));
  if (spec == "@monthly") return fixed(1, 1u << 1, all(kMonth), all(kDow));
  if (spec == "@weekly") return fixed(1, all(kDom), all(kMonth), 1);
  if (spec == "@daily" || spec == "@midnight") return fixed(1, all(kDom), all(kMonth), all(kDow));
  if (spec == "@hourly") return fixed(all(kHour), all(kDom), all(kMonth), all(kDow));

  constexpr std::string_view kEvery = "@every ";
  if (spec.substr(0, kEvery.size()) == kEvery) {
    auto d = ParseDuration(spec.substr(kEvery.size()));
    if (!d.ok()) {
      return Result<Schedule>::Error("failed to parse duration " + std::string(spec) + ": " + d.error());
    }
    constexpr int64_t kSecond = 1000000000;
    // The duration is in nanoseconds and is cut down to whole seconds, but never below one: 1500ms
    // and 200ms both give 1.
    schedule.every_seconds = d.value() < kSecond ? 1 : d.value() / kSecond;
    return schedule;
  }
  return Result<Schedule>::Error("unrecognized descriptor: " + std::string(spec));
}

}  // namespace

// Takes six fields, or five when the day of week is left out.
const ParserConfig& ScriptConfig() {
  static const ParserConfig c{
      {Field::Second, Field::Minute, Field::Hour, Field::DayOfMonth, Field::Month, Field::DayOfWeek},
      Field::DayOfWeek,
      true};
  return c;
}

// Takes five fields without seconds, or four when the day of week is left out.
const ParserConfig& CheckConfig() {
  static const ParserConfig c{{Field::Minute, Field::Hour, Field::DayOfMonth, Field::Month, Field::DayOfWeek},
                              Field::DayOfWeek,
                              true};
  return c;
}

// Takes exactly five fields and no descriptors.
const ParserConfig& PrebuildConfig() {
  static const ParserConfig c{
      {Field::Minute, Field::Hour, Field::DayOfMonth, Field::Month, Field::DayOfWeek}, std::nullopt, false};
  return c;
}

// The returned views point into text, which must outlive them. Runs of white space count as one
// separator, so no field is empty. While start is npos, the scan is between fields.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t w = spaceAt(text, i);
    if (w > 0) {
      if (start != std::string_view::npos) fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += w;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

Result<Schedule> Parse(const ParserConfig& config, std::string_view spec) {
  // Catches only a truly empty text. One made of spaces goes on and fails the field count with 0
  // found.
  if (spec.empty()) return Result<Schedule>::Error("empty spec string");

  Schedule schedule;
  schedule.location = "UTC";
  if (spec.substr(0, 3) == "TZ=" || spec.substr(0, 8) == "CRON_TZ=") {
    const std::size_t space = spec.find(' ');
    if (space == std::string_view::npos) {
      return Result<Schedule>::Error("missing space after the time zone: " + std::string(spec));
    }
    const std::size_t eq = spec.find('=');
    // In "CRON_TZ=Europe/Oslo 0 9 * * *" this takes what lies between the equals sign and the
    // first space, "Europe/Oslo".
    const std::string_view name = spec.substr(eq + 1, space - eq - 1);
    auto zone = LoadTimeZone(name);
    if (!zone.ok()) {
      return Result<Schedule>::Error("provided bad location " + std::string(name) + ": " + zone.error());
    }
    schedule.location = zone.value().name;
    // Trimming brings a descriptor's "@" to the front for the next test. Nothing may be left,
    // hence the check for empty there.
    spec = trimSpace(spec.substr(space));
  }

  if (!spec.empty() && spec[0] == '@') {
    if (!config.descriptors)
      return Result<Schedule>::Error("parser does not accept descriptors: " + std::string(spec));
    return parseDescriptor(spec, std::move(schedule));
  }

  // Which of the six fields are written, the optional one included.
  std::array<bool, kFieldCount> present{};
  // Marking flags instead of counting means an optional field that is also in config.fields counts
  // once.
  for (Field f : config.fields) present[index(f)] = true;
  if (config.optional_field) present[index(*config.optional_field)] = true;
  std::size_t maxCount = 0;
  for (bool p : present) maxCount += p ? 1 : 0;
  const std::size_t minCount = config.optional_field ? maxCount - 1 : maxCount;

  const std::vector<std::string_view> written = SplitFields(spec);
  const std::size_t count = written.size();
  if (count < minCount || count > maxCount) {
    if (minCount == maxCount) {
      return Result<Schedule>::Error("expected exactly " + std::to_string(minCount) + " fields, found " +
                                     std::to_string(count) + ": " + joinFields(written));
    }
    return Result<Schedule>::Error("expected " + std::to_string(minCount) + " to " +
                                   std::to_string(maxCount) + " fields, found " + std::to_string(count) +
                                   ": " + joinFields(written));
  }

  std::array<std::string_view, kFieldCount> fields = kFixed;
  // With CheckConfig, "0 9 1 *" has four of five fields: they fill minute to month, the day of
  // week keeps "*" and the second keeps "0".
  const bool omitted = count < maxCount;
  std::size_t next = 0;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (!present[f]) continue;
    if (omitted && config.optional_field && index(*config.optional_field) == f)
      continue;  // keeps its fixed value
    fields[f] = written[next++];
  }

  std::array<uint64_t, kFieldCount> bits{};
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    auto b = parseField(fields[f], kBounds[f]);
    if (!b.ok()) return Result<Schedule>::Error(b.error());
    bits[f] = b.value();
  }
  schedule.second = bits[0];
  schedule.minute = bits[1];
  schedule.hour = bits[2];
  schedule.day_of_month = bits[3];
  schedule.month = bits[4];
  schedule.day_of_week = bits[5];
  return schedule;
}

}  // namespace support::cron
