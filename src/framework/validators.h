// Shared plain validators with their exact messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/schema.h"

namespace framework {

PlainValidator StringOneOf(std::vector<std::string> allowed, bool ignore_case = false);
PlainValidator IntRange(int64_t minimum, int64_t maximum);
PlainValidator IntMinimum(int64_t minimum);
PlainValidator StringLengthRange(int64_t minimum, int64_t maximum);  // bytes
PlainValidator StringPattern(std::string pattern, std::string message = {});
PlainValidator AllOf(std::vector<PlainValidator> validators);
PlainValidator StringNotEmpty();
PlainValidator StringUuid();

}  // namespace framework
