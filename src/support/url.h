// URL references by RFC 3986 as Go's net/url reads, resolves and writes them.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

struct Url {
  std::string scheme;  // lower case
  std::string opaque;
  std::string user;  // user information as written, without "@"
  bool has_user = false;
  std::string host;      // host with optional ":port", IPv6 literal in brackets
  std::string path;      // unescaped
  std::string raw_path;  // the escaped path as written, when it differs from the default escaping
  bool force_query = false;
  std::string raw_query;
  std::string fragment;
  std::string raw_fragment;

  // Serialisation: scheme in lower case, otherwise the input text, with
  // characters that must be escaped in the path percent-escaped.
  std::string String() const;
  // Host without port and brackets; the port text after the host's last
  // colon when it is all digits (empty otherwise).
  std::string Hostname() const;
  std::string Port() const;
  bool IsAbs() const { return !scheme.empty(); }
};

// Failure text: "parse %q: reason".
Result<Url> ParseUrl(std::string_view text);

// RFC 3986 section 5.2 resolution of `ref` against `base`.
Url ResolveReference(const Url& base, const Url& ref);

}  // namespace support
