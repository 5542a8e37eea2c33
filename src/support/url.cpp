/*
 * Parses URL text into a Url, writes it back, and resolves one URL against another. ParseUrl cuts
 * off the fragment, parseReference peels scheme, query and authority from the rest, and what is
 * left goes to setPath. Path and fragment are stored decoded, with the written form beside them
 * only where escaping the decoded one would give different text; String and ResolveReference read
 * them back through escapedPath and escapedFragment. Host and user info are checked but stored as
 * written.
 */
#include "support/url.h"

#include <optional>

#include "support/goformat.h"

// Follows Go's net/url, so that messages, accepted forms and serialisation
// match what template authors see from the platform's own tooling.

namespace support {
namespace {

// The part of the URL a text belongs to; it decides which bytes escape leaves plain and which
// input unescape refuses.
enum class Mode { Path, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a byte must be written as an escape in the given part. Bytes that no case names, such as
// space, '%' and those from 0x80 up, come out true.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    // Sub-delimiters, the port colon, IPv6 brackets, and the few
    // characters a parsed host can still hold.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::Path:
          // '/' stays plain, so a decoded path cannot tell "%2F" from a separator; raw_path exists
          // to keep that difference.
          return c == '?';
        case Mode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
          return true;
        case Mode::Fragment:
          return false;
        // Host and Zone arrive here only with '/', '?' or '@', since the rest of this group was
        // let through above; they end up escaped.
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Writes upper-case hex digits. Text that was written with lower-case ones therefore differs from
// this output, which makes setPath and setFragment keep the raw form.
std::string escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!shouldEscape(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  return out;
}

std::string escapeError(std::string_view escape) { return "invalid URL escape " + Quote(escape); }

// Works in two passes: the first checks every escape and refuses bad input, so the second can read
// two digits after each '%' without testing bounds again.
Result<std::string> unescape(std::string_view s, Mode mode) {
  using R = Result<std::string>;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // Catches an escape cut short by the end of the text as well as bad digits; the message
      // quotes at most three characters.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return R::Error(escapeError(s.substr(i, 3)));
      }
      std::string_view triple = s.substr(i, 3);
      // A host may escape only non-ASCII bytes, and the percent sign that
      // introduces an IPv6 zone.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && triple != "%25") return R::Error(escapeError(triple));
      if (mode == Mode::Zone) {
        auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        // A zone may escape a percent sign, a space, or a byte that a host may hold plain: "%41"
        // (A) passes, "%2F" (a slash) is refused.
        if (triple != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) return R::Error(escapeError(triple));
      }
      i += 3;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up may stand unescaped in a host; only ASCII is held to the table.
    if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode)) {
      return R::Error("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 3;
    } else {
      out += (s[i] == '+' && mode == Mode::QueryComponent) ? ' ' : s[i];
      ++i;
    }
  }
  return out;
}

// Whether a raw form may be written out unchanged. It is looser than escape: brackets pass, so a
// path written "/[a]" is not turned into "/%5Ba%5D". '%' passes without a look at its digits,
// because the callers run unescape next.
bool validEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        break;
      default:
        if (shouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

// Takes the port with its colon. Nothing at all and a lone ":" both pass; otherwise only digits
// may follow the colon.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Control bytes are those below space and 0x7F; bytes from 0x80 up are let through.
bool containsControlByte(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < ' ' || c == 0x7F) return true;
  }
  return false;
}

// '@' is allowed because parseAuthority splits at the last one: in "a@b@host" the user info is
// "a@b".
bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Sets path and raw_path together so that they agree. On a failed escape neither is touched.
Error setPath(Url& url, std::string_view p) {
  auto path = unescape(p, Mode::Path);
  if (!path.ok()) return path.error();
  url.path = std::move(path.value());
  // "/a%20b" decodes to "/a b" and escapes back to the same text, so raw_path stays empty.
  // "/a%2Fb" decodes to "/a/b", which escapes to "/a/b", so the written form is kept.
  url.raw_path = escape(url.path, Mode::Path) == p ? std::string() : std::string(p);
  return std::nullopt;
}

Error setFragment(Url& url, std::string_view f) {
  auto fragment = unescape(f, Mode::Fragment);
  if (!fragment.ok()) return fragment.error();
  url.fragment = std::move(fragment.value());
  url.raw_fragment = escape(url.fragment, Mode::Fragment) == f ? std::string() : std::string(f);
  return std::nullopt;
}

// The raw form is used only while it still decodes to path, so a Url whose path was changed alone
// is escaped afresh.
std::string escapedPath(const Url& url) {
  if (!url.raw_path.empty() && validEncoded(url.raw_path, Mode::Path)) {
    auto p = unescape(url.raw_path, Mode::Path);
    if (p.ok() && p.value() == url.path) return url.raw_path;
  }
  // escape would turn the asterisk into "%2A".
  if (url.path == "*") return "*";
  return escape(url.path, Mode::Path);
}

// Same rule as escapedPath: the raw form counts only while it decodes to fragment.
std::string escapedFragment(const Url& url) {
  if (!url.raw_fragment.empty() && validEncoded(url.raw_fragment, Mode::Fragment)) {
    auto f = unescape(url.raw_fragment, Mode::Fragment);
    if (f.ok() && f.value() == url.fragment) return url.raw_fragment;
  }
  return escape(url.fragment, Mode::Fragment);
}

// Validates the host; it is kept as written.
Error parseHost(std::string_view host) {
  // An IPv6 address holds colons itself, so the port is looked for only after the last ']'.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::string("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!validOptionalPort(colon_port)) return "invalid port " + Quote(colon_port) + " after host";
    // A zone ("%25" and on) may escape nearly anything, the address nothing.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      // "[fe80::1%25en0]:80" is checked as "[fe80::1", "%25en0" and "]:80".
      for (auto [part, mode] : {std::pair{host.substr(0, zone), Mode::Host},
                                std::pair{host.substr(zone, close - zone), Mode::Zone},
                                std::pair{host.substr(close), Mode::Host}}) {
        auto checked = unescape(part, mode);
        if (!checked.ok()) return checked.error();
      }
      return std::nullopt;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!validOptionalPort(colon_port)) return "invalid port " + Quote(colon_port) + " after host";
  }
  // The decoded text is dropped; the call is made only for its checks.
  auto checked = unescape(host, Mode::Host);
  if (!checked.ok()) return checked.error();
  return std::nullopt;
}

// The host is checked before the user info, so its error is the one reported when both are bad.
Error parseAuthority(Url& url, std::string_view authority) {
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto failure = parseHost(host)) return failure;
  url.host = std::string(host);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return std::string("net/url: invalid userinfo");
  size_t colon = userinfo.find(':');
  // The first colon ends the name; with none, the name is all of the user info.
  std::string_view name = userinfo.substr(0, colon);
  if (auto checked = unescape(name, Mode::UserPassword); !checked.ok()) return checked.error();
  if (colon != std::string_view::npos) {
    if (auto checked = unescape(userinfo.substr(colon + 1), Mode::UserPassword); !checked.ok()) {
      return checked.error();
    }
  }
  url.user = std::string(userinfo);
  url.has_user = true;
  return std::nullopt;
}

// Splits off "scheme:" when the text starts with a well-formed scheme.
Error getScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  // Without a scheme the caller goes on with the whole text.
  rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must begin with a letter. "1a:b" has none, and parseReference then refuses it for
      // the colon in its first segment.
      if (i == 0) return std::nullopt;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::string("missing protocol scheme");
      scheme.clear();
      for (char s : raw.substr(0, i)) scheme += (s >= 'A' && s <= 'Z') ? static_cast<char>(s - 'A' + 'a') : s;
      rest = raw.substr(i + 1);
    }
    // A character that cannot be in a scheme came before the first colon, as the slash in "a/b:c",
    // so there is no scheme.
    return std::nullopt;
  }
  return std::nullopt;
}

Result<Url> parseReference(std::string_view raw) {
  using R = Result<Url>;
  if (containsControlByte(raw)) return R::Error("net/url: invalid control character in URL");
  Url url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  std::string_view rest;
  if (auto failure = getScheme(raw, url.scheme, rest)) return R::Error(*failure);

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  bool rooted = !rest.empty() && rest[0] == '/';
  if (!rooted) {
    if (!url.scheme.empty()) {
      // Rootless paths after a scheme are opaque (mailto:user@host).
      url.opaque = std::string(rest);
      return url;
    }
    // Else "cache_object:foo/bar" would read as a relative path.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return R::Error("first path segment in URL cannot contain colon");
    }
  }

  if (rest.substr(0, 2) == "//" && (!url.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    if (auto failure = parseAuthority(url, authority.substr(0, slash))) return R::Error(*failure);
  }
  if (auto failure = setPath(url, rest)) return R::Error(*failure);
  return url;
}

// Joins a reference path to a base path and removes the dot segments. Both come in escaped, so an
// escaped slash does not split a segment.
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t slash = base.rfind('/');
    // Keeps the base up to its last slash: "/a/b" with "c" gives "/a/c".
    full = std::string(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  // remove_dot_segments of RFC 3986 5.2.4, always with a leading slash.
  std::string dst = "/";
  // True while dst is just its own slash and the next segment needs no separator.
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      // Drop the last segment; dst always starts with its slash.
      const size_t index = dst.rfind('/');
      // The leading slash is never cut away, so surplus ".." segments stop at the root.
      dst.resize(index == 0 ? 1 : index);
      if (index == 0) first = true;
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A path ending in a dot segment names a directory: "/a/b/.." gives "/a/".
  if (elem == "." || elem == "..") dst += '/';
  // A rooted path starts with an empty segment, which leaves two slashes in front: "/a/../b" has
  // become "//b" by now and ends as "/b".
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

Result<Url> ParseUrl(std::string_view text) {
  // The fragment goes first, so that a '?' inside it does not start a query.
  size_t hash = text.find('#');
  std::string_view before = text.substr(0, hash);
  auto parsed = parseReference(before);
  // Go names the text without its fragment when the part before it fails.
  if (!parsed.ok()) return Result<Url>::Error("parse " + Quote(before) + ": " + parsed.error());
  if (hash == std::string_view::npos) return parsed;
  std::string_view fragment = text.substr(hash + 1);
  // A bare trailing '#' is dropped, and String does not write it back.
  if (fragment.empty()) return parsed;
  Error failure;
  if (containsControlByte(fragment)) {
    // Go lets these through in a fragment; nothing downstream wants them.
    failure = "net/url: invalid control character in URL";
  } else {
    failure = setFragment(parsed.value(), fragment);
  }
  if (failure) return Result<Url>::Error("parse " + Quote(text) + ": " + *failure);
  return parsed;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_user) {
      if (!host.empty() || !path.empty() || has_user) out += "//";
      if (has_user) {
        out += user;
        out += '@';
      }
      out += host;
    }
    std::string escaped = escapedPath(*this);
    // Keeps a path without a leading slash apart from the host: "h" and "a" give "//h/a".
    if (!escaped.empty() && escaped[0] != '/' && !host.empty()) out += '/';
    if (out.empty()) {
      // "./" keeps a colon in the first segment from reading as a scheme.
      if (escaped.substr(0, escaped.find('/')).find(':') != std::string::npos) out += "./";
    }
    out += escaped;
  }
  // force_query brings back a lone '?' that had no query after it.
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  if (!fragment.empty()) {
    out += '#';
    out += escapedFragment(*this);
  }
  return out;
}

namespace {

// Returns views into its argument, which must outlive them.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view host_port) {
  std::string_view host = host_port, port;
  size_t colon = host.rfind(':');
  // For "[::1]" the last colon is followed by "1]", which is no port, so the address stays whole
  // and only loses its brackets below.
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

// The host is kept as written, so its escapes are undone only here; the
// parser let through none that fail to decode.
std::string Url::Hostname() const {
  std::string_view written = splitHostPort(host).first;
  std::string out;
  out.reserve(written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '%' && i + 2 < written.size() && isHex(written[i + 1]) && isHex(written[i + 2])) {
      out += static_cast<char>(unhex(written[i + 1]) << 4 | unhex(written[i + 2]));
      // Together with the loop's own step this passes the whole triple.
      i += 2;
    } else {
      out += written[i];
    }
  }
  return out;
}

std::string Url::Port() const { return std::string(splitHostPort(host).second); }

// Starts from a copy of the reference and fills in from the base what the reference leaves out;
// neither argument is changed.
Url ResolveReference(const Url& base, const Url& ref) {
  Url url = ref;
  if (ref.scheme.empty()) url.scheme = base.scheme;
  // Given an empty second path, resolvePath does nothing but remove dot segments.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user) {
    // A network-path or absolute reference keeps its own authority.
    setPath(url, resolvePath(escapedPath(ref), ""));
    return url;
  }
  // ParseUrl sets opaque only beside a scheme, and such a reference has returned above; this
  // serves a Url put together in another way.
  if (!ref.opaque.empty()) {
    url.user.clear();
    url.has_user = false;
    url.host.clear();
    url.path.clear();
    return url;
  }
  // "#x" keeps the base's query, and an empty reference its fragment too. A lone "?" counts as a
  // query of its own, so the base's is not taken over.
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    url.raw_query = base.raw_query;
    if (ref.fragment.empty()) {
      url.fragment = base.fragment;
      url.raw_fragment = base.raw_fragment;
    }
  }
  // "#x" against "mailto:a@b" gives "mailto:a@b#x"; there is no path to resolve.
  if (ref.path.empty() && !base.opaque.empty()) {
    url.opaque = base.opaque;
    url.user.clear();
    url.has_user = false;
    url.host.clear();
    url.path.clear();
    return url;
  }
  url.host = base.host;
  url.user = base.user;
  url.has_user = base.has_user;
  // "../c" against "/a/b" joins to "/a/../c" and ends as "/c". The cuts fall on slashes, never
  // inside an escape, so the result still decodes.
  setPath(url, resolvePath(escapedPath(base), escapedPath(ref)));
  return url;
}

}  // namespace support
