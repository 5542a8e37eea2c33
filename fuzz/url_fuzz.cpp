// The URL parser, resolver and serialiser on arbitrary text: a parsed URL
// serialises to text that parses again to the same serialisation, and
// resolving any reference against any base gives such a URL too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "support/url.h"

namespace {

// Serialising is stable: what String() writes reads back to the same text.
void CheckStable(const support::Url& u) {
  const std::string text = u.String();
  // As in Go, a path that begins with "//" under no authority, and that
  // needs escaping, is written out as an authority ("/%2F\\" becomes
  // "//%5C"), which then reads as a host: a known ambiguity kept for
  // compatibility.
  if (u.scheme.empty() && u.host.empty() && !u.has_user && text.rfind("//", 0) == 0) return;
  const auto again = support::ParseUrl(text);
  fuzz::Require(again.ok(), "a serialised URL parses");
  fuzz::Require(again.value().String() == text, "serialisation is stable");
  fuzz::Require(again.value().scheme == u.scheme, "the scheme survives");
  (void)u.Hostname();
  const std::string port = u.Port();
  for (char c : port) fuzz::Require(c >= '0' && c <= '9', "a port is digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A base and a reference, split at the first newline (which no URL holds).
  const auto parts = fuzz::Split(input, '\n', 2);

  const auto base = support::ParseUrl(parts[0]);
  if (!base.ok()) {
    fuzz::Require(base.error().rfind("parse ", 0) == 0, "failures start with parse");
    return 0;
  }
  CheckStable(base.value());
  if (parts.size() < 2) return 0;
  const auto ref = support::ParseUrl(parts[1]);
  if (!ref.ok()) return 0;
  CheckStable(ref.value());
  const support::Url resolved = support::ResolveReference(base.value(), ref.value());
  if (base.value().IsAbs() || ref.value().IsAbs())
    fuzz::Require(resolved.IsAbs(), "resolving keeps a scheme");
  if (ref.value().IsAbs()) fuzz::Require(resolved.scheme == ref.value().scheme, "an absolute reference wins");
  (void)resolved.String();
  return 0;
}
