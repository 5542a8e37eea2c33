#include "plugin/answer_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tfplugin5.pb.h"

namespace plugin {
namespace {

struct AnswerCase {
  std::string name;
  size_t msgpack_bytes;  // of the state; none at all when 0
  std::string json;
  bool diagnostics;
};

class AnswerBytesTest : public testing::TestWithParam<AnswerCase> {};

template <typename Response>
void Fill(const AnswerCase& c, Response& response, tfplugin5::DynamicValue* state) {
  if (c.msgpack_bytes > 0) {
    std::string msgpack(c.msgpack_bytes, '\0');
    for (size_t i = 0; i < msgpack.size(); i++) msgpack[i] = static_cast<char>(i * 131 % 251);
    state->set_msgpack(std::move(msgpack));
    state->set_json(c.json);
  }
  if (c.diagnostics) {
    tfplugin5::Diagnostic* d = response.add_diagnostics();
    d->set_severity(tfplugin5::Diagnostic::WARNING);
    d->set_summary("careful");
    d->mutable_attribute()->add_steps()->set_attribute_name("option");
  }
}

std::string Flat(const grpc::ByteBuffer& bytes, std::vector<grpc::Slice>* slices) {
  EXPECT_TRUE(bytes.Dump(slices).ok());
  std::string out;
  for (const grpc::Slice& s : *slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// The bytes are protobuf's own; a large state is sent from where it lies.
template <typename Response>
void Check(const AnswerCase& c, Response& response, const tfplugin5::DynamicValue& state) {
  const std::string expected = response.SerializeAsString();
  const auto* msgpack = reinterpret_cast<const uint8_t*>(state.msgpack().data());
  const bool large = state.msgpack().size() >= (64 << 10);
  grpc::ByteBuffer bytes;
  ASSERT_TRUE(AnswerBytes(response, &bytes).ok());
  std::vector<grpc::Slice> slices;
  EXPECT_EQ(Flat(bytes, &slices), expected);
  bool in_place = false;
  for (const grpc::Slice& s : slices) in_place = in_place || (s.begin() == msgpack && s.size() > 0);
  EXPECT_EQ(in_place, large) << c.name;
}

TEST_P(AnswerBytesTest, ReadDataSource) {
  tfplugin5::ReadDataSource_Response response;
  Fill(GetParam(), response, GetParam().msgpack_bytes > 0 ? response.mutable_state() : nullptr);
  Check(GetParam(), response, response.state());
}

TEST_P(AnswerBytesTest, PlanResourceChange) {
  tfplugin5::PlanResourceChange_Response response;
  Fill(GetParam(), response, GetParam().msgpack_bytes > 0 ? response.mutable_planned_state() : nullptr);
  response.add_requires_replace()->add_steps()->set_attribute_name("name");
  response.set_planned_private("private");
  Check(GetParam(), response, response.planned_state());
}

TEST_P(AnswerBytesTest, ReadResource) {
  tfplugin5::ReadResource_Response response;
  Fill(GetParam(), response, GetParam().msgpack_bytes > 0 ? response.mutable_new_state() : nullptr);
  Check(GetParam(), response, response.new_state());
}

TEST_P(AnswerBytesTest, ApplyResourceChange) {
  tfplugin5::ApplyResourceChange_Response response;
  Fill(GetParam(), response, GetParam().msgpack_bytes > 0 ? response.mutable_new_state() : nullptr);
  response.set_private_("private");
  Check(GetParam(), response, response.new_state());
}

TEST_P(AnswerBytesTest, UpgradeResourceState) {
  tfplugin5::UpgradeResourceState_Response response;
  Fill(GetParam(), response, GetParam().msgpack_bytes > 0 ? response.mutable_upgraded_state() : nullptr);
  Check(GetParam(), response, response.upgraded_state());
}

INSTANTIATE_TEST_SUITE_P(
    States, AnswerBytesTest,
    testing::Values(AnswerCase{"NoState", 0, "", true}, AnswerCase{"SmallState", 100, "", true},
                    AnswerCase{"JustBelowSpliced", (64 << 10) - 1, "", false},
                    AnswerCase{"Large", 64 << 10, "", false},
                    // a length that takes four bytes of varint
                    AnswerCase{"LargeWithDiagnostics", 3 << 20, "", true},
                    AnswerCase{"LargeWithJson", 200 << 10, "{\"a\":1}", true}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace plugin
