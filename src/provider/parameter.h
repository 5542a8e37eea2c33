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

// The texts of an option where they live: in the decoded configuration for
// a read, which outlives the checks, so that a large list is not copied.
struct Option {
  std::string_view Name;
  std::string_view Description;
  std::string_view Value;
  std::string_view Icon;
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

// A set of texts that refers to them where they live (the options of a
// record): valid while those stay unchanged. One flat table, since a read
// builds two such sets for every parameter.
class TextSet {
 public:
  explicit TextSet(size_t expected = 0);
  // False when the text is there already.
  bool insert(std::string_view text);
  bool contains(std::string_view text) const;

  // A lookup kept for an insert of the same text: one probe for both.
  struct Probe {
    uint32_t hash;
    size_t slot;
    bool found;
  };
  Probe find(std::string_view text) const;
  // The text of a probe that found nothing, with no insert in between.
  void insert(std::string_view text, const Probe& probe);
  bool empty() const { return texts_.empty(); }
  size_t size() const { return texts_.size(); }

 private:
  // A slot keeps part of the text's hash beside its place, so that a probe
  // reads the text itself only when the hashes agree.
  struct Slot {
    uint32_t hash = 0;
    uint32_t index = 0;  // into texts_, plus one; 0 for a free slot
  };
  static uint32_t Hash(std::string_view text);
  size_t slot(std::string_view text, uint32_t hash) const;  // where the text is, or the free slot for it
  void grow();
  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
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
