#include "plugin/answer_bytes.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "tfplugin5.pb.h"

namespace plugin {
namespace {

// A smaller value is copied: a slice of its own costs more than the copy.
constexpr size_t kSpliced = 64 << 10;

// The key of a length-delimited field, as protobuf writes it.
constexpr uint64_t Key(int field) { return static_cast<uint64_t>(field) << 3 | 2; }

void AppendVarint(std::string& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
  out.push_back(static_cast<char>(v));
}

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) n++;
  return n;
}

void DeleteText(void* text) { delete static_cast<std::string*>(text); }

// The answer with its field 1, `value`, taken out: that field first, its
// msgpack (field 1 of the value) in a slice of its own, then the value's
// other fields and the rest of the answer, in protobuf's order.
grpc::Status Spliced(std::unique_ptr<tfplugin5::DynamicValue> value,
                     const google::protobuf::MessageLite& rest, grpc::ByteBuffer* bytes) {
  auto* msgpack = new std::string(std::move(*value->mutable_msgpack()));
  grpc::Slice data(msgpack->data(), msgpack->size(), DeleteText, msgpack);
  std::string tail = value->SerializeAsString();
  std::string head;
  AppendVarint(head, Key(1));
  AppendVarint(head, VarintSize(Key(1)) + VarintSize(msgpack->size()) + msgpack->size() + tail.size());
  AppendVarint(head, Key(1));
  AppendVarint(head, msgpack->size());
  value.reset();
  tail += rest.SerializeAsString();
  const grpc::Slice slices[] = {grpc::Slice(head), std::move(data), grpc::Slice(tail)};
  *bytes = grpc::ByteBuffer(slices, 3);
  return grpc::Status::OK;
}

template <typename Response>
grpc::Status WithState(Response& response, grpc::ByteBuffer* bytes, bool (Response::*has)() const,
                       const tfplugin5::DynamicValue& (Response::*get)() const,
                       tfplugin5::DynamicValue* (Response::*release)()) {
  // Too large for protobuf, and refused as gRPC refuses it.
  if (!(response.*has)() || (response.*get)().msgpack().size() < kSpliced ||
      response.ByteSizeLong() > INT_MAX) {
    return AnswerBytes<Response>(response, bytes);
  }
  return Spliced(std::unique_ptr<tfplugin5::DynamicValue>((response.*release)()), response, bytes);
}

}  // namespace

// The answers whose first field is a state, by the state's name. A macro:
// the accessors' names are made from it.
#define QUERN_STATE_ANSWER(Answer, state)                                                         \
  grpc::Status AnswerBytes(tfplugin5::Answer& response, grpc::ByteBuffer* bytes) {                \
    return WithState(response, bytes, &tfplugin5::Answer::has_##state, &tfplugin5::Answer::state, \
                     &tfplugin5::Answer::release_##state);                                        \
  }
QUERN_STATE_ANSWER(ReadDataSource_Response, state)
QUERN_STATE_ANSWER(ReadResource_Response, new_state)
QUERN_STATE_ANSWER(PlanResourceChange_Response, planned_state)
QUERN_STATE_ANSWER(ApplyResourceChange_Response, new_state)
QUERN_STATE_ANSWER(UpgradeResourceState_Response, upgraded_state)
#undef QUERN_STATE_ANSWER

}  // namespace plugin
