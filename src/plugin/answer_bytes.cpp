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
grpc::Status Spliced(std::unique_ptr<tfplugin5::DynamicValue> value, const google::protobuf::MessageLite& rest,
                     grpc::ByteBuffer* bytes) {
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
grpc::Status WithValue(Response& response, grpc::ByteBuffer* bytes, bool (Response::*has)() const,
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

grpc::Status AnswerBytes(tfplugin5::ReadDataSource_Response& response, grpc::ByteBuffer* bytes) {
  using R = tfplugin5::ReadDataSource_Response;
  static_assert(R::kStateFieldNumber == 1);
  return WithValue(response, bytes, &R::has_state, &R::state, &R::release_state);
}

grpc::Status AnswerBytes(tfplugin5::ReadResource_Response& response, grpc::ByteBuffer* bytes) {
  using R = tfplugin5::ReadResource_Response;
  static_assert(R::kNewStateFieldNumber == 1);
  return WithValue(response, bytes, &R::has_new_state, &R::new_state, &R::release_new_state);
}

grpc::Status AnswerBytes(tfplugin5::PlanResourceChange_Response& response, grpc::ByteBuffer* bytes) {
  using R = tfplugin5::PlanResourceChange_Response;
  static_assert(R::kPlannedStateFieldNumber == 1);
  return WithValue(response, bytes, &R::has_planned_state, &R::planned_state, &R::release_planned_state);
}

grpc::Status AnswerBytes(tfplugin5::ApplyResourceChange_Response& response, grpc::ByteBuffer* bytes) {
  using R = tfplugin5::ApplyResourceChange_Response;
  static_assert(R::kNewStateFieldNumber == 1);
  return WithValue(response, bytes, &R::has_new_state, &R::new_state, &R::release_new_state);
}

grpc::Status AnswerBytes(tfplugin5::UpgradeResourceState_Response& response, grpc::ByteBuffer* bytes) {
  using R = tfplugin5::UpgradeResourceState_Response;
  static_assert(R::kUpgradedStateFieldNumber == 1);
  return WithValue(response, bytes, &R::has_upgraded_state, &R::upgraded_state, &R::release_upgraded_state);
}

}  // namespace plugin
