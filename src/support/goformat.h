// Go's formatting verbs as the provider's messages use them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// %q of a string: double-quoted with Go's escapes; printable Unicode kept,
// invalid UTF-8 bytes as \x.., other non-printables as \a \b \f \n \r \t \v,
// \x.., \u.... or \U.........
std::string Quote(std::string_view s);
// %q of a list of strings: ["a" "b"].
std::string QuoteList(const std::vector<std::string>& items);
// %v of a list of strings: [a b].
std::string FormatList(const std::vector<std::string>& items);

}  // namespace support
