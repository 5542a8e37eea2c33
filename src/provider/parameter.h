// Template parameters: the records the parameter data source decodes, the
// form-type resolution and the checks of options and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/value.h"
#include "support/result.h"

namespace provider {

// Names a form control: "radio", "input", ...; empty means "the default for
// the parameter's type".
using ParameterFormType = std::string;

struct FormTypeResolution {
  std::string option_type;  // the type every option's value must have
  ParameterFormType form_type;
  support::Error error;
};

// Resolves the declared form type against the form-type table.
FormTypeResolution ValidateFormType(const std::string& type, int64_t option_count,
                                    const ParameterFormType& form_type);

// The texts of an option that the checks read, where they live: in the
// decoded configuration for a read, which outlives the checks, so that a
// large list is not copied. Its description and icon are checked by the
// schema alone.
struct Option {
  std::string_view Name;
  std::string_view Value;
};

struct Validation {
  int64_t Min = 0;
  bool MinDisabled = false;
  int64_t Max = 0;
  bool MaxDisabled = false;
  std::string Monotonic;
  std::string Regex;
  std::string Error;

  support::Error Valid(const std::string& type, const std::string& value,
                       const std::optional<std::string>& previous) const;
  // The custom message with {min}, {max} and {value} filled in; absent when
  // Error is empty.
  support::Error errorRendered(const std::string& value) const;
};

// A set of options by one of their texts (`text`: &Option::Name or
// &Option::Value), which it reads where the options hold them: valid while
// they stay unchanged. It keeps only the places of its options, in one flat
// table sized for all of them, since a read builds two such sets for every
// parameter and a parameter may have hundreds of thousands of options.
class TextSet {
 public:
  TextSet() = default;  // empty, of no options
  TextSet(const std::vector<Option>& options, std::string_view Option::*text);

  // Adds the option at `index`; false when its text is there already.
  bool insert(size_t index);
  bool contains(std::string_view text) const;

  // A lookup kept for an insert of the same text: one probe for both.
  struct Probe {
    uint32_t hash;
    size_t slot;
    bool found;
  };
  Probe find(std::string_view text) const;
  // The same in two steps: the text's hash, with its slot fetched into the
  // cache, and the find with that hash. A loop over many options asks for
  // the slots of those a few places ahead: a table of hundreds of thousands
  // of slots is read at random, and each probe would wait on memory.
  uint32_t Prefetch(std::string_view text) const;
  Probe find(std::string_view text, uint32_t hash) const;
  // The option at `index`, whose text the probe looked up and did not find,
  // with no insert in between.
  void insert(size_t index, const Probe& probe);
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

 private:
  // A slot keeps part of the text's hash beside its place, so that a probe
  // reads the text itself only when the hashes agree.
  struct Slot {
    uint32_t hash = 0;
    uint32_t index = 0;  // into options_, plus one; 0 for a free slot
  };
  static uint32_t Hash(std::string_view text);
  size_t Home(uint32_t hash) const;
  size_t slot(std::string_view text, uint32_t hash) const;  // where the text is, or the free slot for it
  const std::vector<Option>* options_ = nullptr;
  std::string_view Option::*text_ = nullptr;
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

using OptionValueSet = TextSet;

struct Parameter {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::string Type;
  ParameterFormType FormType;
  bool Mutable = false;
  std::optional<std::string> Default;
  std::string Icon;
  std::vector<provider::Option> Option;
  std::vector<provider::Validation> Validation;
  bool Optional = false;
  int64_t Order = 0;
  bool Ephemeral = false;

  // Returns the resolved value, or diagnostics (with an empty value); leaves
  // the resolved form type in FormType either way.
  std::pair<std::string, framework::Diagnostics> ValidateInput(const std::optional<std::string>& input,
                                                               const std::optional<std::string>& previous);
  std::pair<std::optional<OptionValueSet>, framework::Diagnostics> ValidOptions(
      const std::string& option_type) const;
  framework::Diagnostics validValue(const std::string& value, const std::optional<std::string>& previous,
                                    const std::string& option_type, const OptionValueSet& option_values,
                                    const framework::AttributePath& path) const;
};

support::Error valueIsType(const std::string& type, std::string_view value);
support::Result<std::vector<std::string>> valueIsListString(std::string_view value);

// Names of the variables that carry the user's and the previous build's
// value; the platform derives the same names.
std::string ParameterEnvironmentVariable(std::string_view name);
std::string ParameterEnvironmentVariablePrevious(std::string_view name);

// Sets min_disabled and max_disabled in the decoded validation list from
// what the raw configuration writes.
support::Result<framework::Value> fixValidationResourceData(const framework::Value& raw_config,
                                                            const framework::Value& validation);

}  // namespace provider
