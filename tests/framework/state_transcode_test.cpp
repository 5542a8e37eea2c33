#include "framework/state_transcode.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/json_state.h"
#include "framework/lifecycle.h"
#include "framework/msgpack.h"

namespace framework {
namespace {

Block Schema() {
  Block inner{.attributes = {{.name = "port", .type = Type::Number()}}};
  Block rule{.attributes = {{.name = "name", .type = Type::String()}, {.name = "on", .type = Type::Bool()}},
             .blocks = {}};
  rule.blocks.push_back({.name = "inner", .block = inner});
  Block b{.attributes = {
              {.name = "id", .type = Type::String()},
              {.name = "count", .type = Type::Number()},
              {.name = "enabled", .type = Type::Bool()},
              {.name = "env", .type = Type::Map(Type::Number())},
              {.name = "owner",
               .type = Type::Object({{"name", Type::String()}, {"tags", Type::List(Type::String())}})},
              {.name = "labels", .type = Type::List(Type::String())},
          }};
  b.blocks.push_back({.name = "rule", .block = rule});
  b.blocks.push_back({.name = "volume", .nesting = NestedBlock::Nesting::Set, .block = inner});
  return b;
}

// What the decoder and Finished make of the text, encoded; empty when the
// decoder refuses it.
std::string Decoded(const std::string& json, const Block& block, const Type& type) {
  support::Result<Value> v = DecodeJsonState(json, type);
  return v.ok() ? EncodeMsgpack(Finished(block, v.value())) : std::string();
}

TEST(StateTranscodeTest, WritesWhatTheDecoderAndFinishedWrite) {
  const Block block = Schema();
  const Type type = ImpliedType(block);
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  struct Case {
    std::string json;
    bool transcoded;  // false: left to the decoder
  };
  const Case cases[] = {
      {R"({"id":"a","count":3,"enabled":true,"env":{"b":2,"a":-1},"owner":{"name":"o","tags":["x"]},)"
       R"("labels":["l"],"rule":[{"name":"r","on":false,"inner":[{"port":70000}]}]})",
       true},
      {R"({"id":"a"})", true},                                              // missing attributes and blocks
      {R"({"rule":null,"volume":null,"owner":null,"labels":null})", true},  // null blocks are empty
      {R"({"rule":[{"name":"r"},{"inner":null}]})", true},   // and so inside a block's elements
      {R"({"owner":{"tags":null}})", true},                  // an object attribute is no block
      {R"({"count":"12","enabled":"false","id":5})", true},  // texts and numbers converted
      {R"({"count":2.0,"id":true,"owner":{"name":1.5}})", true},
      {R"({"count":-9223372036854775808,"env":{"m":9223372036854775807}})", true},
      {R"({"id":"a","gone":{"deep":[1,{"x":[]}]},"old":3})", true},  // attributes no longer declared
      {R"({"id":"first","id":"last","env":{"k":1,"k":2}})", true},   // the last of a key counts
      {R"({"id":"\u00e9\ud83d\ude00"})", true},
      {"null", true},
      {R"({"volume":[{"port":1}]})", false},  // a set: ordered as values
      {R"({"volume":[]})", false},
      {R"({"count":1.5})", false},
      {R"({"count":9223372036854775808})", false},
      {R"({"count":"x"})", false},
      {R"({"enabled":"yes"})", false},
      {R"({"labels":"l"})", false},
      {R"({"rule":{}})", false},
      {R"({"id":"a")", false},
      {R"({"id":"a"} x)", false},
      {std::string(R"({"id":"a"})") + '\0' + "x", false},  // the parser would stop at the NUL
      {"[]", false},
      {R"({"gone":)" + deep + "}", false},  // too deep, even where it is not read
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = TranscodeJsonState(c.json, block, type);
    EXPECT_EQ(got.has_value(), c.transcoded) << c.json;
    if (got) {
      EXPECT_EQ(*got, Decoded(c.json, block, type)) << c.json;
    }
  }
}

}  // namespace
}  // namespace framework
