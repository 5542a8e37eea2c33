#include "support/url.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

struct AcceptCase {
  std::string name;
  std::string input;
  std::string serialised;
  std::string hostname;
  std::string port;
};

class UrlAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(UrlAcceptTest, ParsesAndSerialises) {
  const auto& c = GetParam();
  auto parsed = ParseUrl(c.input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().String(), c.serialised);
  EXPECT_EQ(parsed.value().Hostname(), c.hostname);
  EXPECT_EQ(parsed.value().Port(), c.port);
  // What we write must read back to the same text.
  auto again = ParseUrl(parsed.value().String());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value().String(), c.serialised);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlAcceptTest,
    ::testing::Values(
        AcceptCase{"Empty", "", "", "", ""},
        AcceptCase{"Https", "https://mydeployment.quern.com", "https://mydeployment.quern.com",
                   "mydeployment.quern.com", ""},
        AcceptCase{"SchemeLowered", "HTTPS://Example.COM:8080/Path?Q=1#Frag",
                   "https://Example.COM:8080/Path?Q=1#Frag", "Example.COM", "8080"},
        AcceptCase{"UserInfo", "http://user:p%40ss@host:80/x", "http://user:p%40ss@host:80/x", "host", "80"},
        AcceptCase{"EmptyUserInfo", "http://@host", "http://@host", "host", ""},
        AcceptCase{"AbsolutePath", "/relative/path", "/relative/path", "", ""},
        AcceptCase{"RelativePath", "relative/path", "relative/path", "", ""},
        AcceptCase{"ColonAfterFirstSegment", "a/b:c", "a/b:c", "", ""},
        AcceptCase{"DotSlashColon", "./a:b", "./a:b", "", ""},
        AcceptCase{"NetworkPath", "//host/path", "//host/path", "host", ""},
        AcceptCase{"TripleSlashIsPath", "///path", "///path", "", ""},
        AcceptCase{"EmptyAuthority", "http:///path", "http:///path", "", ""},
        AcceptCase{"Opaque", "mailto:user@example.com", "mailto:user@example.com", "", ""},
        AcceptCase{"SchemeOnly", "http:", "http:", "", ""},
        AcceptCase{"Ipv6", "http://[::1]/", "http://[::1]/", "::1", ""},
        AcceptCase{"Ipv6WithPort", "https://[2001:db8::1]:8443/x", "https://[2001:db8::1]:8443/x",
                   "2001:db8::1", "8443"},
        AcceptCase{"Ipv6Zone", "http://[fe80::1%25en0]:80/", "http://[fe80::1%25en0]:80/", "fe80::1%en0",
                   "80"},
        AcceptCase{"BareColonNoPort", "http://host:", "http://host:", "host", ""},
        AcceptCase{"LongPortDigits", "http://host:1234567890123456789012345",
                   "http://host:1234567890123456789012345", "host", "1234567890123456789012345"},
        AcceptCase{"SpaceInPathEscaped", "http://host/a b", "http://host/a%20b", "host", ""},
        AcceptCase{"NonAsciiPathEscaped", "http://host/\u00e9", "http://host/%C3%A9", "host", ""},
        AcceptCase{"EscapedSlashKept", "http://host/a%2Fb", "http://host/a%2Fb", "host", ""},
        AcceptCase{"LowerCaseEscapeKept", "http://host/a%2fb%41", "http://host/a%2fb%41", "host", ""},
        AcceptCase{"QueryAsWritten", "http://host/?a=%zz&b=c d", "http://host/?a=%zz&b=c d", "host", ""},
        AcceptCase{"ForceQuery", "http://host/?", "http://host/?", "host", ""},
        AcceptCase{"EmptyFragmentDropped", "http://host/#", "http://host/", "host", ""},
        AcceptCase{"FragmentEscaped", "http://host/#a b", "http://host/#a%20b", "host", ""},
        AcceptCase{"FragmentSubDelimsKept", "http://host/#!(x)*", "http://host/#!(x)*", "host", ""},
        AcceptCase{"NonAsciiHostAsWritten", "https://b\u00fccher.example", "https://b\u00fccher.example",
                   "b\u00fccher.example", ""},
        AcceptCase{"Asterisk", "*", "*", "", ""}),
    [](const auto& info) { return info.param.name; });

struct RejectCase {
  std::string name;
  std::string input;
  std::string error;
};

class UrlRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(UrlRejectTest, FailsWithGoMessage) {
  const auto& c = GetParam();
  auto parsed = ParseUrl(c.input);
  ASSERT_FALSE(parsed.ok()) << parsed.value().String();
  EXPECT_EQ(parsed.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlRejectTest,
    ::testing::Values(
        RejectCase{"LeadingColon", ":foo", R"(parse ":foo": missing protocol scheme)"},
        RejectCase{"OnlyColon", ":", R"(parse ":": missing protocol scheme)"},
        RejectCase{"ColonInFirstSegment", "1a:b",
                   R"(parse "1a:b": first path segment in URL cannot contain colon)"},
        RejectCase{"MalformedScheme", "cache_object:foo/bar",
                   R"(parse "cache_object:foo/bar": first path segment in URL cannot contain colon)"},
        RejectCase{"Newline", "http://host/a\nb",
                   R"(parse "http://host/a\nb": net/url: invalid control character in URL)"},
        RejectCase{"Delete", "http://host\x7f",
                   R"(parse "http://host\x7f": net/url: invalid control character in URL)"},
        RejectCase{"ControlInFragment", "http://host/#a\tb",
                   R"(parse "http://host/#a\tb": net/url: invalid control character in URL)"},
        RejectCase{"BadEscape", "%zz", R"(parse "%zz": invalid URL escape "%zz")"},
        RejectCase{"TruncatedEscape", "/a%2", R"(parse "/a%2": invalid URL escape "%2")"},
        RejectCase{"TrailingPercent", "http://host/%", R"(parse "http://host/%": invalid URL escape "%")"},
        RejectCase{"BadEscapeNamesTextBeforeFragment", "http://host/p%zz#frag",
                   R"(parse "http://host/p%zz": invalid URL escape "%zz")"},
        RejectCase{"BadEscapeInFragment", "http://host/#a%zz",
                   R"(parse "http://host/#a%zz": invalid URL escape "%zz")"},
        RejectCase{"AsciiEscapeInHost", "http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
        RejectCase{"BadEscapeInUser", "http://u%zz@host/",
                   R"(parse "http://u%zz@host/": invalid URL escape "%zz")"},
        RejectCase{"InvalidUserinfo", "http://us er@host/",
                   R"(parse "http://us er@host/": net/url: invalid userinfo)"},
        RejectCase{"LetterPort", "http://host:x", R"(parse "http://host:x": invalid port ":x" after host)"},
        RejectCase{"MixedPort", "https://host:80a/",
                   R"(parse "https://host:80a/": invalid port ":80a" after host)"},
        RejectCase{"TextAfterIpv6", "http://[::1]x/",
                   R"(parse "http://[::1]x/": invalid port "x" after host)"},
        RejectCase{"UnclosedIpv6", "http://[::1", R"(parse "http://[::1": missing ']' in host)"},
        RejectCase{"SpaceInHost", "http://a b.com/",
                   R"(parse "http://a b.com/": invalid character " " in host name)"},
        RejectCase{"BraceInHost", "http://a{b}/",
                   R"(parse "http://a{b}/": invalid character "{" in host name)"},
        RejectCase{"BadZoneEscape", "http://[fe80::1%25en%0a]/",
                   R"(parse "http://[fe80::1%25en%0a]/": invalid URL escape "%0a")"},
        RejectCase{"InputQuotedWithEscapes", "\"x\":y",
                   R"(parse "\"x\":y": first path segment in URL cannot contain colon)"}),
    [](const auto& info) { return info.param.name; });

struct ResolveCase {
  std::string name;
  std::string base;
  std::string ref;
  std::string want;
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, ResolvesAsRfc3986) {
  const auto& c = GetParam();
  auto base = ParseUrl(c.base);
  auto ref = ParseUrl(c.ref);
  ASSERT_TRUE(base.ok()) << base.error();
  ASSERT_TRUE(ref.ok()) << ref.error();
  EXPECT_EQ(ResolveReference(base.value(), ref.value()).String(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Root, ResolveTest,
    ::testing::Values(ResolveCase{"HostOnly", "https://mydeployment.quern.com", "/",
                                  "https://mydeployment.quern.com/"},
                      ResolveCase{"DropsPathQueryFragment", "https://user:pw@host:8080/a/b?q=1#f", "/",
                                  "https://user:pw@host:8080/"},
                      ResolveCase{"Ipv6WithPort", "http://[::1]:8443/x", "/", "http://[::1]:8443/"},
                      ResolveCase{"UpperCaseScheme", "HTTP://Host/x/", "/", "http://Host/"},
                      ResolveCase{"EmptyBase", "", "/", "/"},
                      ResolveCase{"RelativeBase", "relative/x", "/", "/"},
                      ResolveCase{"OpaqueBase", "mailto:a@b", "/", "mailto:///"}),
    [](const auto& info) { return info.param.name; });

// The examples of RFC 3986 section 5.4 against "http://a/b/c/d;p?q".
INSTANTIATE_TEST_SUITE_P(
    Rfc3986, ResolveTest,
    ::testing::Values(ResolveCase{"OtherScheme", "http://a/b/c/d;p?q", "g:h", "g:h"},
                      ResolveCase{"Sibling", "http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
                      ResolveCase{"DotSibling", "http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
                      ResolveCase{"SiblingDirectory", "http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
                      ResolveCase{"Rooted", "http://a/b/c/d;p?q", "/g", "http://a/g"},
                      ResolveCase{"NetworkPath", "http://a/b/c/d;p?q", "//g", "http://g"},
                      ResolveCase{"QueryOnly", "http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
                      ResolveCase{"SiblingQuery", "http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
                      ResolveCase{"FragmentOnly", "http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
                      ResolveCase{"SiblingFragment", "http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
                      ResolveCase{"Semicolon", "http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
                      ResolveCase{"Same", "http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
                      ResolveCase{"Dot", "http://a/b/c/d;p?q", ".", "http://a/b/c/"},
                      ResolveCase{"DotDot", "http://a/b/c/d;p?q", "..", "http://a/b/"},
                      ResolveCase{"DotDotSibling", "http://a/b/c/d;p?q", "../g", "http://a/b/g"},
                      ResolveCase{"TwoUp", "http://a/b/c/d;p?q", "../..", "http://a/"},
                      ResolveCase{"TwoUpSibling", "http://a/b/c/d;p?q", "../../g", "http://a/g"},
                      ResolveCase{"AboveRoot", "http://a/b/c/d;p?q", "../../../g", "http://a/g"},
                      ResolveCase{"RootedDot", "http://a/b/c/d;p?q", "/./g", "http://a/g"},
                      ResolveCase{"RootedDotDot", "http://a/b/c/d;p?q", "/../g", "http://a/g"},
                      ResolveCase{"TrailingDotName", "http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
                      ResolveCase{"DotDotPrefixName", "http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
                      ResolveCase{"DotThenUp", "http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
                      ResolveCase{"TrailingDotSegment", "http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
                      ResolveCase{"InnerDot", "http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
                      ResolveCase{"InnerDotDot", "http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
                      ResolveCase{"ParamsDot", "http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
                      ResolveCase{"ParamsDotDot", "http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"}),
    [](const auto& info) { return info.param.name; });

TEST(UrlTest, KeepsComponents) {
  auto parsed = ParseUrl("HTTPS://u:p@h:1/a%20b?x=1#f%20g");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Url& u = parsed.value();
  EXPECT_EQ(u.scheme, "https");
  EXPECT_TRUE(u.IsAbs());
  EXPECT_TRUE(u.has_user);
  EXPECT_EQ(u.user, "u:p");
  EXPECT_EQ(u.host, "h:1");
  EXPECT_EQ(u.path, "/a b");
  EXPECT_EQ(u.raw_query, "x=1");
  EXPECT_EQ(u.fragment, "f g");
  EXPECT_FALSE(ParseUrl("/x").value().IsAbs());
}

}  // namespace
}  // namespace support
