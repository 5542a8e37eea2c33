// Shared validators with their exact messages, each with its rule in words
// and sample values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/schema.h"

namespace framework {

Validator StringOneOf(std::vector<std::string> allowed, bool ignore_case = false);
Validator IntRange(int64_t minimum, int64_t maximum);
Validator IntMinimum(int64_t minimum);
Validator StringLengthRange(int64_t minimum, int64_t maximum);  // bytes
// No samples: a pattern's caller knows which texts show it best.
Validator StringPattern(std::string pattern, std::string message = {});
// Every check runs; words are joined, samples gathered (a sample one check
// accepts must pass the others too).
Validator AllOf(std::vector<Validator> validators);
Validator StringNotEmpty();
Validator StringUuid();

// The validator with other words, and other samples where given.
Validator Described(Validator validator, std::string words, std::vector<Value> accepts = {},
                    std::vector<Value> rejects = {});

}  // namespace framework
