// Cron expressions and prebuild schedules from arbitrary bytes: no crash, no
// result outside a field's bounds, and the checks agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/value.h"
#include "provider/helpers/schedules.h"
#include "provider/prebuild_cron.h"
#include "provider/script.h"
#include "support/cron.h"

namespace {

// Aborts rather than using assert, so a broken check stops the run and libFuzzer keeps the input
// even when NDEBUG is defined.
void require(bool condition) {
  if (!condition) std::abort();
}

// Mask of the lowest `bits` bits: below(7) is 0x7F, bits 0 to 6. The argument must stay under 64,
// since a shift by the full width is undefined.
uint64_t below(int bits) { return (uint64_t{1} << bits) - 1; }

// Each field is a set with bit n standing for value n. Days of the month and months start at 1, so
// their masks reach bits 31 and 12 while bit 0 must be clear. Weekdays end at bit 6, so a 7 may
// not remain as a bit of its own.
void checkSchedule(const support::cron::Schedule& s) {
  require((s.second & ~below(60)) == 0 && (s.minute & ~below(60)) == 0 && (s.hour & ~below(24)) == 0);
  require((s.day_of_month & ~below(32)) == 0 && (s.day_of_month & 1) == 0);
  require((s.month & ~below(13)) == 0 && (s.month & 1) == 0);
  require((s.day_of_week & ~below(7)) == 0);
  require(s.every_seconds >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (const auto* config :
       {&support::cron::ScriptConfig(), &support::cron::CheckConfig(), &support::cron::PrebuildConfig()}) {
    auto r = support::cron::Parse(*config, input);
    if (r.ok()) {
      checkSchedule(r.value());
    } else {
      require(!r.error().empty());
    }
  }
  const auto validation = provider::ValidateCronExpression(input);
  // The validator must report an error exactly when the script configuration refuses the same
  // text.
  require(validation.errors.empty() == support::cron::Parse(support::cron::ScriptConfig(), input).ok());
  require(validation.warnings.size() <= 1 && validation.errors.size() <= 1);
  const auto rule = provider::prebuildCronValidator()(framework::Value::String(std::string(input)), "cron");
  require(rule.errors.size() <= 1 && rule.warnings.empty());

  // Two schedules, split at the first newline.
  const std::size_t cut = input.find('\n');
  // Without a newline `cut` is npos, so `a` takes the whole input and `b` is empty.
  const std::string_view a = input.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
  // The largest weekday, month, hour and day of the month. Here bit 0 is allowed for all four,
  // unlike in checkSchedule.
  for (int max : {6, 12, 23, 31}) {
    auto x = provider::helpers::ParseRange(a, max);
    if (x.ok()) require((x.value() & ~below(max + 1)) == 0);
    auto ab = provider::helpers::CheckOverlap(a, b, max);
    auto ba = provider::helpers::CheckOverlap(b, a, max);
    // Swapping the arguments must change neither success nor answer; the short circuit keeps
    // value() from being read on an error.
    require(ab.ok() == ba.ok() && (!ab.ok() || ab.value() == ba.value()));
  }
  auto ab = provider::helpers::SchedulesOverlap(a, b);
  auto ba = provider::helpers::SchedulesOverlap(b, a);
  if (ab.ok()) require(ba.ok() && ab.value() == ba.value());
  (void)provider::helpers::ValidateSchedules({std::string(a), std::string(b), std::string(input)});
  return 0;
}
