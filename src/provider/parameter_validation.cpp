/*
 * Checks a parameter's options and values and resolves the value that a read returns.
 * ValidateInput picks the input or the default, resolves the form type, has ValidOptions build the
 * set of option values and hands that set to validValue, which checks membership and the
 * validation block; a type check comes last. The sets are open-addressed hash tables that refer to
 * the option list by place, so the list must stay where it is and unchanged while they are in use.
 * Errors in the form type or the options end the read before the value is looked at.
 */
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/parameter.h"
#include "support/goformat.h"
#include "support/gojson.h"
#include "support/strconv.h"

namespace provider {

namespace {

// Room for every option at once, with a third of the slots left free so
// that probes stay short. A set holds each option at most once, so it never
// needs more.
size_t SlotsFor(size_t options) { return std::max<size_t>(8, options + options / 2 + 1); }

}  // namespace

// The size is fixed here and never grows: 4 options get 8 slots, 100 get 151. At least one slot
// thus stays free, which is what ends the search in slot() for a text that is absent.
TextSet::TextSet(const std::vector<Option>& options, std::string_view Option::*text)
    : options_(&options), text_(text), slots_(SlotsFor(options.size())) {}

// Keeps 32 bits at most, so different texts may share a hash; slot() therefore compares the texts
// too once the hashes agree.
uint32_t TextSet::Hash(std::string_view text) {
  return static_cast<uint32_t>(std::hash<std::string_view>()(text));
}

// The hash scaled to the table, which need not be a power of two.
size_t TextSet::Home(uint32_t hash) const { return (uint64_t{hash} * slots_.size()) >> 32; }

// Linear probing from the home slot: in a table of 8 slots the hash 0x80000000 starts at slot 4,
// since 2^31 * 8 / 2^32 is 4. Needs a table that has slots, which find() checks first.
size_t TextSet::slot(std::string_view text, uint32_t hash) const {
  size_t i = Home(hash);
  // Nothing is ever removed from a set, so a free slot proves that the text is not further along.
  // The hash is compared first, which spares most reads of the option's text.
  while (slots_[i].index != 0 &&
         (slots_[i].hash != hash || (*options_)[slots_[i].index - 1].*text_ != text)) {
    // Home() stays below the table size by itself; only this step can run past the last slot, and
    // it goes on at the first.
    if (++i == slots_.size()) i = 0;
  }
  return i;
}

TextSet::Probe TextSet::find(std::string_view text) const { return find(text, Hash(text)); }

uint32_t TextSet::Prefetch(std::string_view text) const {
  const uint32_t hash = Hash(text);
  // Only the home slot is fetched, where the search begins; a default-constructed set has none.
  if (!slots_.empty()) __builtin_prefetch(&slots_[Home(hash)]);
  return hash;
}

TextSet::Probe TextSet::find(std::string_view text, uint32_t hash) const {
  // A default-constructed set finds nothing. The slot 0 given here does not exist, so this probe
  // must not be passed to insert().
  if (slots_.empty()) return Probe{0, 0, false};
  const size_t i = slot(text, hash);
  return Probe{hash, i, slots_[i].index != 0};
}

void TextSet::insert(size_t index, const Probe& probe) {
  // Writes without searching again: if another insert had filled this slot since the probe, its
  // entry would be lost. The place is stored plus one, as 0 marks a free slot.
  slots_[probe.slot] = Slot{probe.hash, static_cast<uint32_t>(index + 1)};
  ++size_;
}

bool TextSet::insert(size_t index) {
  // Reads the text through options_, so the set must have been built from a list and the index
  // must lie within it.
  const Probe probe = find((*options_)[index].*text_);
  if (probe.found) return false;
  insert(index, probe);
  return true;
}

bool TextSet::contains(std::string_view text) const { return find(text).found; }

support::Result<std::vector<std::string>> valueIsListString(std::string_view value) {
  auto failure = [&] {
    return support::Result<std::vector<std::string>>::Error("value " + support::Quote(value) +
                                                            " is not a valid list of strings");
  };
  // What Go's json.Unmarshal reads into a []string.
  auto items = support::gojson::DecodeStrings(value, support::gojson::Input::kWholeText);
  if (!items.ok()) return failure();
  return items;
}

// Tests the text without converting it and gives no error when it fits. A number may have a
// fraction here, as "1.5" has, whereas Validation::Valid reads numbers as int64. A type outside
// the four known ones is an error, not a pass.
support::Error valueIsType(const std::string& type, std::string_view value) {
  if (type == "string") return std::nullopt;
  if (type == "number") {
    if (support::ParsesAsFloat(value)) return std::nullopt;
    return support::Quote(value) + " is not a number";
  }
  // Wider than Validation::Valid, which takes only "true" and "false": "T" passes for a parameter
  // without a validation block and fails for one that has it.
  if (type == "bool") {
    static constexpr std::string_view kBools[] = {"1", "t", "T", "TRUE",  "true",  "True",
                                                  "0", "f", "F", "FALSE", "false", "False"};
    for (std::string_view b : kBools) {
      if (value == b) return std::nullopt;
    }
    return support::Quote(value) + " is not a bool";
  }
  if (type == "list(string)") {
    auto list = valueIsListString(value);
    if (!list.ok()) return list.error();
    return std::nullopt;
  }
  return "invalid type " + support::Quote(type);
}

// Goes through the message once from left to right and does not scan what it fills in, so a value
// that itself contains "{min}" appears as written. With Min 5 and the value "3", "{value} < {min}"
// becomes "3 < 5". Other text in braces is copied unchanged.
support::Error Validation::errorRendered(const std::string& value) const {
  if (Error.empty()) return std::nullopt;
  const std::string min = std::to_string(Min);
  const std::string max = std::to_string(Max);
  std::string out;
  out.reserve(Error.size());
  std::string_view rest = Error;
  while (!rest.empty()) {
    if (rest.substr(0, 5) == "{min}") {
      out += min;
      rest.remove_prefix(5);
    } else if (rest.substr(0, 5) == "{max}") {
      out += max;
      rest.remove_prefix(5);
    } else if (rest.substr(0, 7) == "{value}") {
      out += value;
      rest.remove_prefix(7);
    } else {
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  return out;
}

// Refuses rules that do not fit the type before it looks at the value, and returns the first
// failure. A min or max counts as written unless its disabled flag is true; since the flags start
// as false, both must have been set for a string, bool or list before this call.
support::Error Validation::Valid(const std::string& type, const std::string& value,
                                 const std::optional<std::string>& previous) const {
  if (type != "number") {
    if (!MinDisabled) return "a min cannot be specified for a " + type + " type";
    if (!MaxDisabled) return "a max cannot be specified for a " + type + " type";
    if (!Monotonic.empty()) {
      return "monotonic validation can only be specified for number types, not " + type + " types";
    }
  }
  if (type != "string" && !Regex.empty()) return "a regex cannot be specified for a " + type + " type";

  if (type == "bool") {
    if (value == "true" || value == "false") return std::nullopt;
    return std::string("boolean value can be either \"true\" or \"false\"");
  }

  if (type == "number") {
    const support::Result<int64_t> parsed = support::Atoi(value);
    if (!parsed.ok()) {
      // The custom message takes precedence here as well, with the unreadable text itself in place
      // of {value}.
      if (auto custom = errorRendered(value)) return custom;
      return "value " + support::Quote(value) + " is not a number";
    }
    const int64_t number = parsed.value();
    // Both bounds are inclusive: Min 1 and Max 10 let 1 and 10 pass and refuse 0 and 11.
    if (!MinDisabled && number < Min) {
      if (auto custom = errorRendered(value)) return custom;
      return "value " + std::to_string(number) + " is less than the minimum " + std::to_string(Min);
    }
    if (!MaxDisabled && number > Max) {
      if (auto custom = errorRendered(value)) return custom;
      return "value " + std::to_string(number) + " is more than the maximum " + std::to_string(Max);
    }
    if (Monotonic.empty()) return std::nullopt;
    // The word is checked before the previous value is read, so a misspelt one fails on a first
    // build too, when there is nothing to compare with.
    if (Monotonic != "increasing" && Monotonic != "decreasing") {
      return "number monotonicity can be either " + support::Quote("increasing") + " or " +
             support::Quote("decreasing");
    }
    // An unreadable previous value never blocks a build.
    std::optional<int64_t> before;
    if (previous) {
      if (support::Result<int64_t> read = support::Atoi(*previous); read.ok()) before = read.value();
    }
    if (!before) return std::nullopt;
    // An equal value passes in either direction: after 5, "increasing" takes 5 and 6 and refuses
    // 4.
    if (Monotonic == "increasing" && number < *before) {
      return "parameter value '" + std::to_string(number) +
             "' must be equal or greater than previous value: " + std::to_string(*before);
    }
    if (Monotonic == "decreasing" && number > *before) {
      return "parameter value '" + std::to_string(number) +
             "' must be equal or lower than previous value: " + std::to_string(*before);
    }
    return std::nullopt;
  }

  if (type == "string") {
    if (Regex.empty()) return std::nullopt;
    // Go's dialect: Perl classes, ^ and $ at the ends of the whole text, dot
    // not matching a newline, leftmost-first. Compiled afresh on each check.
    RE2::Options options;
    options.set_posix_syntax(false);
    options.set_longest_match(false);
    options.set_dot_nl(false);
    options.set_never_nl(false);
    options.set_case_sensitive(true);
    options.set_encoding(RE2::Options::EncodingUTF8);
    // The compile error is returned to the caller below, so RE2 need not log it as well.
    options.set_log_errors(false);
    RE2 pattern(Regex, options);
    if (!pattern.ok()) return "compile regex " + support::Quote(Regex) + ": " + pattern.error();
    // Tested before the match, so that a regex without a message fails even for a value it would
    // accept.
    if (Error.empty()) return std::string("an error must be specified with a regex validation");
    // The pattern may match anywhere in the value: "[a-z]+" accepts "12ab". To cover the whole
    // value it has to be written with ^ and $.
    if (!RE2::PartialMatch(value, pattern)) {
      return Error + " (value " + support::Quote(value) + " does not match " + support::Quote(Regex) + ")";
    }
    return std::nullopt;
  }

  if (type == "list(string)") {
    if (valueIsListString(value).ok()) return std::nullopt;
    return "value " + support::Quote(value) + " is not valid list of strings";
  }
  // A type unknown here passes; ValidateInput has refused it by then through ValidateFormType.
  return std::nullopt;
}

// Walks the options once and returns the set of their values, or no set when there is an error. A
// duplicate name or value returns at once and drops the type errors gathered so far; type errors
// alone are collected, so that one read reports them all. The returned set points into this
// parameter's Option list.
std::pair<std::optional<OptionValueSet>, framework::Diagnostics> Parameter::ValidOptions(
    const std::string& option_type) const {
  TextSet names(Option, &provider::Option::Name);
  OptionValueSet values(Option, &provider::Option::Value);
  // The hashes of the options ahead, whose slots are on their way.
  constexpr size_t kAhead = 16;
  std::array<uint32_t, kAhead> name_hashes{};
  std::array<uint32_t, kAhead> value_hashes{};
  // The hashes wait in a ring of 16 places, option i at i % 16. Calls for places past the end do
  // nothing, which covers both short lists and the last 16 rounds of the main loop.
  auto fetch = [&](size_t i) {
    if (i >= Option.size()) return;
    name_hashes[i % kAhead] = names.Prefetch(Option[i].Name);
    value_hashes[i % kAhead] = values.Prefetch(Option[i].Value);
  };
  for (size_t i = 0; i < kAhead; i++) fetch(i);
  framework::Diagnostics diags;
  for (size_t i = 0; i < Option.size(); i++) {
    const provider::Option& option = Option[i];
    // Both hashes must be read before the fetch below, which reuses their places: at i = 3 it
    // stores those of option 19, and 19 % 16 is 3.
    const uint32_t name_hash = name_hashes[i % kAhead];
    const uint32_t value_hash = value_hashes[i % kAhead];
    fetch(i + kAhead);
    const TextSet::Probe name = names.find(option.Name, name_hash);
    if (name.found) {
      return {std::nullopt,
              {framework::ErrorDiagnostic(
                  "Option names must be unique.",
                  "multiple options found with the same name " + support::Quote(option.Name))}};
    }
    const TextSet::Probe value = values.find(option.Value, value_hash);
    if (value.found) {
      return {std::nullopt,
              {framework::ErrorDiagnostic(
                  "Option values must be unique.",
                  "multiple options found with the same value " + support::Quote(option.Value))}};
    }
    if (auto err = valueIsType(option_type, option.Value)) {
      diags.push_back(framework::ErrorDiagnostic("Option " + support::Quote(option.Name) +
                                                     " with value=" + support::Quote(option.Value) +
                                                     " is not of type " + support::Quote(option_type),
                                                 *err));
      // An option of the wrong type enters neither set, so a later one with the same name or value
      // is not reported as its duplicate. The result is an error in any case.
      continue;
    }
    // The two probes belong to separate tables and neither table has changed since, so both slots
    // are still the free ones found above.
    values.insert(i, value);
    names.insert(i, name);
  }
  if (!diags.empty()) return {std::nullopt, std::move(diags)};
  // Both moved: a pair made from the set and `{}` would copy the set.
  return {std::optional<OptionValueSet>(std::move(values)), framework::Diagnostics()};
}

// Checks membership in the options first, if there are some, and then the validation block. An
// empty result means the value passed.
framework::Diagnostics Parameter::validValue(const std::string& value,
                                             const std::optional<std::string>& previous,
                                             const std::string& option_type,
                                             const OptionValueSet& option_values,
                                             const framework::AttributePath& path) const {
  // ValidateInput sets this path only when it fell back to the default, so the path also tells
  // which wording the messages need.
  const bool is_default = path == framework::AttributePath::Root("default");
  const std::string label = is_default ? "Default value" : "Value";

  if (!option_values.empty()) {
    // The multi-select case: each item must be an option by itself, so with options a and b the
    // value ["a","c"] is refused and c named as missing. For other form types of a list the whole
    // text must equal an option's value, down to its spacing.
    if (Type == "list(string)" && option_type == "string") {
      auto items = valueIsListString(value);
      if (!items.ok()) {
        return {framework::ErrorDiagnostic(
            "When using list(string) type, value must be a json encoded list of strings", items.error(),
            path)};
      }
      std::vector<std::string> missing;
      for (const std::string& item : items.value()) {
        if (!option_values.contains(item)) missing.push_back(item);
      }
      if (!missing.empty()) {
        std::string joined;
        for (size_t i = 0; i < missing.size(); i++) joined += (i == 0 ? "" : ", ") + missing[i];
        return {framework::ErrorDiagnostic(label + "s must be a valid option",
                                           label + " " + support::Quote(value) +
                                               " is not a valid option, values " + support::Quote(joined) +
                                               " are missing from the options",
                                           path)};
      }
    } else if (!option_values.contains(value)) {
      std::string hint =
          value.empty() ? ". The value is empty, did you forget to set it with a default or from user input?"
                        : "";
      return {framework::ErrorDiagnostic(
          label + " must be a valid option" + hint,
          "the value " + support::Quote(value) + " must be defined as one of options", path)};
    }
  }

  if (Validation.size() == 1) {
    // The rules get the parameter's own type, not the option type: a multi-select is still checked
    // as a list(string).
    if (auto err = Validation.front().Valid(Type, value, previous)) {
      std::string lower_label = is_default ? "default value" : "value";
      return {framework::ErrorDiagnostic(
          "Invalid parameter " + lower_label + " according to 'validation' block", *err, path)};
    }
  }
  return {};
}

std::pair<std::string, framework::Diagnostics> Parameter::ValidateInput(
    const std::optional<std::string>& input, const std::optional<std::string>& previous) {
  std::optional<std::string> chosen;
  framework::AttributePath path;
  // An input that is present but empty still wins over the default; only an absent one falls back.
  if (input) {
    chosen = input;
  } else if (Default) {
    chosen = Default;
    path = framework::AttributePath::Root("default");
  }

  FormTypeResolution resolution = ValidateFormType(Type, static_cast<int64_t>(Option.size()), FormType);
  // Stored before the error is looked at, since callers read the resolved form type even after a
  // failure.
  FormType = resolution.form_type;
  if (resolution.error) {
    return {"",
            {framework::ErrorDiagnostic("Invalid form_type for parameter", *resolution.error,
                                        framework::AttributePath::Root("form_type"))}};
  }

  auto [option_values, option_diags] = ValidOptions(resolution.option_type);
  if (framework::HasError(option_diags)) return {"", std::move(option_diags)};

  // Comes after the option checks, so bad options are reported even when no value is set. With a
  // validation block an absent value goes on as the empty text and has to pass the block.
  if (Validation.empty() && !chosen) return {"", {}};

  const std::string value = chosen.value_or("");
  static const OptionValueSet kNoOptions;
  framework::Diagnostics diags =
      validValue(value, previous, resolution.option_type, option_values ? *option_values : kNoOptions, path);
  if (framework::HasError(diags)) return {"", std::move(diags)};

  // Needed where neither options nor a validation block looked at the value: "abc" for a plain
  // number gets this far and fails here.
  if (auto err = valueIsType(Type, value)) {
    return {"", {framework::ErrorDiagnostic("Parameter value is not of type " + support::Quote(Type), *err)}};
  }
  return {value, {}};
}

}  // namespace provider
