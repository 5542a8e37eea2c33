/*
 * Checks that AnswerBytes yields exactly the bytes protobuf would write, and that a state of 64
 * KiB or more is handed to gRPC without being copied. A case gives the size of the state, its JSON
 * and whether there is a diagnostic; the suite applies it to several response types. For each type
 * the message is built through reflection, serialized both ways, and the slices of the byte buffer
 * are compared by content and by address.
 */
#include "plugin/answer_bytes.h"

#include <gtest/gtest.h>

#include <memory>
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

// The answer filled through reflection: its state in field 1, when that is
// a value, and a diagnostic.
template <typename Response>
std::unique_ptr<Response> Answer(const AnswerCase& c) {
  auto answer = std::make_unique<Response>();
  const google::protobuf::Reflection* reflection = answer->GetReflection();
  const google::protobuf::FieldDescriptor* first = answer->GetDescriptor()->FindFieldByNumber(1);
  // When field 1 is of another type, or the size is 0, no state is set at all, which is not the
  // same as an empty one.
  if (c.msgpack_bytes > 0 && first->message_type() == tfplugin5::DynamicValue::descriptor()) {
    auto* state = static_cast<tfplugin5::DynamicValue*>(reflection->MutableMessage(answer.get(), first));
    std::string msgpack(c.msgpack_bytes, '\0');
    // The pattern runs 0, 131, 11, ... and repeats only every 251 bytes, so a piece that is
    // shifted or out of order shows up in the comparison.
    for (size_t i = 0; i < msgpack.size(); i++) msgpack[i] = static_cast<char>(i * 131 % 251);
    state->set_msgpack(std::move(msgpack));
    state->set_json(c.json);
  }
  if (c.diagnostics) {
    auto* d = static_cast<tfplugin5::Diagnostic*>(
        reflection->AddMessage(answer.get(), answer->GetDescriptor()->FindFieldByName("diagnostics")));
    d->set_severity(tfplugin5::Diagnostic::WARNING);
    d->set_summary("careful");
    d->mutable_attribute()->add_steps()->set_attribute_name("option");
  }
  return answer;
}

// The bytes are protobuf's own; a large state is sent from where it lies.
template <typename Response>
void Check(const AnswerCase& c) {
  std::unique_ptr<Response> answer = Answer<Response>(c);
  const std::string type = answer->GetTypeName();
  const std::string expected = answer->SerializeAsString();
  const google::protobuf::FieldDescriptor* first = answer->GetDescriptor()->FindFieldByNumber(1);
  // A type without a state falls back to the empty default instance, so it counts as not large
  // below.
  const auto& state = static_cast<const tfplugin5::DynamicValue&>(
      first->message_type() == tfplugin5::DynamicValue::descriptor()
          ? answer->GetReflection()->GetMessage(*answer, first)
          : tfplugin5::DynamicValue::default_instance());
  const auto* msgpack = reinterpret_cast<const uint8_t*>(state.msgpack().data());
  const bool large = state.msgpack().size() >= (64 << 10);

  // Declared after the message and so destroyed before it: a slice may point into the message's
  // own msgpack.
  grpc::ByteBuffer bytes;
  ASSERT_TRUE(AnswerBytes(*answer, &bytes).ok()) << type;
  std::vector<grpc::Slice> slices;
  ASSERT_TRUE(bytes.Dump(&slices).ok()) << type;
  std::string sent;
  bool in_place = false;
  for (const grpc::Slice& s : slices) {
    sent.append(reinterpret_cast<const char*>(s.begin()), s.size());
    // Only a slice that starts at the msgpack's own address proves there was no copy; an empty
    // slice proves nothing.
    in_place = in_place || (s.begin() == msgpack && s.size() > 0);
  }
  EXPECT_EQ(sent, expected) << type;
  // This works both ways: 65535 bytes must not be sent in place, 65536 must.
  EXPECT_EQ(in_place, large) << type;
}

// The fold runs the types from left to right. A failed ASSERT leaves only the current Check, so
// the remaining types are still tried.
template <typename... Responses>
void CheckEach(const AnswerCase& c) {
  (Check<Responses>(c), ...);
}

// Every answer whose first field is a state, and two whose first field is
// not a value.
TEST_P(AnswerBytesTest, EveryAnswer) {
  CheckEach<tfplugin5::ReadDataSource_Response, tfplugin5::ReadResource_Response,
            tfplugin5::PlanResourceChange_Response, tfplugin5::ApplyResourceChange_Response,
            tfplugin5::UpgradeResourceState_Response, tfplugin5::Configure_Response,
            tfplugin5::ValidateResourceTypeConfig_Response>(GetParam());
}

// The JSON case makes more bytes of the same nested message accompany the large piece.
INSTANTIATE_TEST_SUITE_P(States, AnswerBytesTest,
                         testing::Values(AnswerCase{"NoState", 0, "", true},
                                         AnswerCase{"SmallState", 100, "", true},
                                         AnswerCase{"JustBelowSpliced", (64 << 10) - 1, "", false},
                                         AnswerCase{"Large", 64 << 10, "", false},
                                         // a length that takes four bytes of varint
                                         AnswerCase{"LargeWithDiagnostics", 3 << 20, "", true},
                                         AnswerCase{"LargeWithJson", 200 << 10, "{\"a\":1}", true}),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace plugin
