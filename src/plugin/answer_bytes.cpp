#include "plugin/answer_bytes.h"

#include <grpcpp/impl/codegen/proto_utils.h>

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

}  // namespace

grpc::Status AnswerBytes(google::protobuf::Message& response, grpc::ByteBuffer* bytes) {
  const google::protobuf::FieldDescriptor* first = response.GetDescriptor()->FindFieldByNumber(1);
  const google::protobuf::Reflection* reflection = response.GetReflection();
  const bool large =
      first != nullptr && !first->is_repeated() &&
      first->message_type() == tfplugin5::DynamicValue::descriptor() &&
      reflection->HasField(response, first) &&
      static_cast<const tfplugin5::DynamicValue&>(reflection->GetMessage(response, first)).msgpack().size() >=
          kSpliced;
  // Too large for protobuf, and refused as gRPC refuses it.
  if (!large || response.ByteSizeLong() > INT_MAX) {
    bool own = false;
    return grpc::SerializationTraits<google::protobuf::Message>::Serialize(response, bytes, &own);
  }
  std::unique_ptr<tfplugin5::DynamicValue> value(
      static_cast<tfplugin5::DynamicValue*>(reflection->ReleaseMessage(&response, first)));
  return Spliced(std::move(value), response, bytes);
}

}  // namespace plugin
