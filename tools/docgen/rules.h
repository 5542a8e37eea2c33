// Validation rules in words. Validators are functions, so the words live
// here, each with sample values that the generator runs through the
// attribute's validator: a rule whose words no longer fit its validator
// fails the generation instead of drifting.
#pragma once

#include <string>
#include <vector>

#include "framework/resource.h"
#include "framework/value.h"

namespace docgen {

struct Rule {
  std::string type;  // "provider" or a type name such as "quern_agent"
  std::string key;   // block and attribute names joined by dots, no positions
  std::string words;
  std::vector<framework::Value> accepts;
  std::vector<framework::Value> rejects;
};

const std::vector<Rule>& Rules();

// The words for an attribute, or nullptr.
const std::string* FindRule(const std::vector<Rule>& rules, const std::string& type, const std::string& key);

// Every configurable attribute with a validator needs a rule, every rule
// needs such an attribute, and the validator must accept and reject the
// samples as the rule says. One text per problem. Types the provider does
// not register are skipped.
std::vector<std::string> CheckRules(const framework::Provider& provider, const std::vector<Rule>& rules);

}  // namespace docgen
