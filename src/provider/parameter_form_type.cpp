/*
 * Decides which form control a parameter gets and which type its option values must have. A
 * constant table maps each parameter type to two lists of controls, and the option count picks
 * between them. An empty form type takes the first entry of the chosen list, while a declared one
 * must be in it. A failed resolution still carries the form type along with the error, since the
 * caller stores it either way.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "provider/parameter.h"
#include "support/goformat.h"

namespace provider {
namespace {

struct FormTypeLists {
  std::vector<ParameterFormType> with_options;
  std::vector<ParameterFormType> without_options;
};

// Built during static initialisation, before any request is served, and only
// read afterwards: concurrent reads need no lock. The first entry of each
// list is the default; messages list the entries in this order.
const std::map<std::string, FormTypeLists, std::less<>> kFormTypes = {
    {"string", {{"radio", "dropdown"}, {"input", "textarea"}}},
    {"number", {{"radio", "dropdown"}, {"input", "slider"}}},
    {"bool", {{"radio", "dropdown"}, {"checkbox", "switch"}}},
    {"list(string)", {{"radio", "multi-select"}, {"tag-select"}}},
};

const std::vector<std::string> kParameterTypes = {"string", "number", "bool", "list(string)"};

bool contains(const std::vector<ParameterFormType>& list, const ParameterFormType& form_type) {
  return std::find(list.begin(), list.end(), form_type) != list.end();
}

}  // namespace

FormTypeResolution ValidateFormType(const std::string& type, int64_t option_count,
                                    const ParameterFormType& form_type) {
  const bool has_options = option_count > 0;
  auto entry = kFormTypes.find(type);
  const std::vector<ParameterFormType>* allowed = nullptr;
  if (entry != kFormTypes.end()) {
    allowed = has_options ? &entry->second.with_options : &entry->second.without_options;
  }
  if (allowed == nullptr || allowed->empty()) {
    return {type, form_type,
            "\"type\" attribute=" + support::Quote(type) + " is not supported, choose one of " +
                support::FormatList(kParameterTypes)};
  }

  ParameterFormType resolved = form_type.empty() ? allowed->front() : form_type;
  if (!contains(*allowed, resolved)) {
    const auto& other = has_options ? entry->second.without_options : entry->second.with_options;
    std::string hint;
    // The hint appears only when the other list would have taken the form type: "slider" on a
    // number with options gets " when options exist", "checkbox" on a number gets none.
    if (contains(other, resolved)) hint = has_options ? " when options exist" : " when options do not exist";
    return {type, resolved,
            "\"form_type\" attribute=" + support::Quote(resolved) + " is not supported for \"type\"=" +
                support::Quote(type) + hint + ", choose one of " + support::FormatList(*allowed)};
  }

  // A multi-select picks several options, each a single string, so its options are checked as
  // strings. With "radio" the option type stays list(string), and each option is a whole list.
  if (type == "list(string)" && resolved == "multi-select") return {"string", resolved, std::nullopt};
  return {type, resolved, std::nullopt};
}

}  // namespace provider
