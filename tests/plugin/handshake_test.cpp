/*
 * Checks the texts exchanged when the plugin starts: the cookie, the choice of protocol version,
 * the handshake line, and the JSON and shell instructions for attaching to a running provider.
 * Other programs parse these texts, so nearly all comparisons are of whole strings, down to
 * separators and the order of members. The last test goes further and lets a real shell evaluate
 * the printed line.
 */
#include "plugin/handshake.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace plugin::handshake {
namespace {

// An unset variable is passed as nullopt, apart from an empty one, and both are refused. The added
// newline and the missing first character show that nothing is trimmed and that a part is not
// enough.
TEST(Cookie, MatchesOnlyTheExactValue) {
  EXPECT_TRUE(CookieMatches(std::string_view(kCookieValue)));
  EXPECT_FALSE(CookieMatches(std::nullopt));
  EXPECT_FALSE(CookieMatches(""));
  EXPECT_FALSE(CookieMatches(std::string(kCookieValue) + "\n"));
  EXPECT_FALSE(CookieMatches(std::string(kCookieValue).substr(1)));
}

TEST(Version, AlwaysFiveAndComplainsAboutNonIntegers) {
  // The answer is 5 even when the list does not offer it; the list only decides the complaints.
  // Items are split at commas and not trimmed: " 5,6 " gives " 5" and "6 ", two complaints. "5,"
  // has an empty second item, which is refused, yet an entirely empty list is fine. Signs and
  // leading zeros pass, while a number too big for 64 bits does not.
  struct Case {
    std::optional<std::string_view> list;
    std::vector<std::string> complaints;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"5,6", {}},
      {"6,5", {}},
      {"6", {}},
      {"4", {}},
      {"+5,-3,007", {}},
      {"4,x", {"server sent invalid plugin version \"x\""}},
      {"5,", {"server sent invalid plugin version \"\""}},
      {" 5,6 ", {"server sent invalid plugin version \" 5\"", "server sent invalid plugin version \"6 \""}},
      {"5.0,99999999999999999999",
       {"server sent invalid plugin version \"5.0\"",
        "server sent invalid plugin version \"99999999999999999999\""}},
      {"a\"b", {"server sent invalid plugin version \"a\\\"b\""}},
  };
  for (const Case& c : cases) {
    const VersionChoice choice = NegotiateVersion(c.list);
    EXPECT_EQ(choice.version, 5);
    EXPECT_EQ(choice.complaints, c.complaints) << (c.list ? *c.list : "(unset)");
  }
}

// The sixth field is there even when empty, so the line then ends in "grpc|". The seventh appears
// only when the flag is true.
TEST(HandshakeLine, SixFieldsAndTheOptionalSeventh) {
  const Endpoint endpoint{"unix", "/tmp/plugin123"};
  EXPECT_EQ(Line(5, endpoint, "", false), "1|5|unix|/tmp/plugin123|grpc|\n");
  EXPECT_EQ(Line(5, endpoint, "MIIB", false), "1|5|unix|/tmp/plugin123|grpc|MIIB\n");
  EXPECT_EQ(Line(5, endpoint, "MIIB", true), "1|5|unix|/tmp/plugin123|grpc|MIIB|true\n");
}

TEST(Reattach, CompactJsonWithMembersInOrder) {
  ReattachConfig config;
  config.pid = 4242;
  config.addr = {"unix", "/tmp/plugin99"};
  EXPECT_EQ(
      ReattachJson("registry.terraform.io/quern/quern", config),
      "{\"registry.terraform.io/quern/quern\":{\"Protocol\":\"grpc\",\"ProtocolVersion\":5,\"Pid\":4242,"
      "\"Test\":true,\"Addr\":{\"Network\":\"unix\",\"String\":\"/tmp/plugin99\"}}}");
}

TEST(Reattach, EscapesPathsAsGoDoes) {
  ReattachConfig config;
  config.pid = 1;
  config.addr = {"unix", "/t\"m\\p/<a&b>/it's/\n\x01/\xe2\x80\xa8/\xff/\xc3\xa9"};
  EXPECT_EQ(
      ReattachJson("h/n/t", config),
      "{\"h/n/t\":{\"Protocol\":\"grpc\",\"ProtocolVersion\":5,\"Pid\":1,\"Test\":true,\"Addr\":{\"Network\":"
      "\"unix\",\"String\":\"/t\\\"m\\\\p/\\u003ca\\u0026b\\u003e/it's/\\n\\u0001/\\u2028/\\ufffd/"
      "\xc3\xa9\"}}}");
}

// Nothing can be escaped within single quotes in a shell, so each quote closes the string, adds a
// quote in double quotes and opens it again.
TEST(Reattach, InstructionsQuoteSingleQuotesForTheShell) {
  EXPECT_EQ(ReattachInstructions("{\"a\":\"it's\"}"),
            "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable "
            "with the "
            "following:\n\n\tTF_REATTACH_PROVIDERS='{\"a\":\"it'\"'\"'s\"}'\n\n");
}

// The printed line, run by a POSIX shell, sets exactly the JSON text.
TEST(Reattach, ShellEvaluatesTheLineToTheExactJson) {
  for (std::string json :
       {"{\"k\":\"plain\"}", "{\"k\":\"'\"}", "{\"k\":\"a''b' \\\"$HOME\\\" `x` \\\\\"}"}) {
    const std::string text = ReattachInstructions(json);
    const size_t start = text.find("\tTF_REATTACH_PROVIDERS=");
    ASSERT_NE(start, std::string::npos);
    // Takes the text after the tab up to the end of that line, which works because the samples
    // contain no newline.
    const std::string line = text.substr(start + 1, text.find('\n', start) - start - 1);
    // printf %s adds no newline, so the output can be compared with the JSON directly.
    const std::string script = line + "\nprintf %s \"$TF_REATTACH_PROVIDERS\"";
    std::string command = "/bin/sh -c '";
    // A second layer of quoting, needed because popen passes the command through a shell of its
    // own. It uses another form than the line under test, which reaches the inner shell unchanged.
    for (char c : script) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(out, json);
  }
}

}  // namespace
}  // namespace plugin::handshake
