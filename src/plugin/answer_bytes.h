// The bytes gRPC sends for the answer of a raw method. An answer that
// carries a value as large as a message (the state of a read, a plan, an
// apply or an upgrade) hands the value's msgpack to gRPC where it lies, as
// a slice of its own: serialized by protobuf, it would be copied whole into
// gRPC's buffer and held twice while it goes out. The bytes are the ones
// protobuf writes.
#pragma once

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

namespace tfplugin5 {
class ReadDataSource_Response;
class ReadResource_Response;
class PlanResourceChange_Response;
class ApplyResourceChange_Response;
class UpgradeResourceState_Response;
}  // namespace tfplugin5

namespace plugin {

// Any other answer, as gRPC serializes it. The answer is not read again.
template <typename Response>
grpc::Status AnswerBytes(Response& response, grpc::ByteBuffer* bytes) {
  bool own = false;
  return grpc::SerializationTraits<Response>::Serialize(response, bytes, &own);
}

grpc::Status AnswerBytes(tfplugin5::ReadDataSource_Response& response, grpc::ByteBuffer* bytes);
grpc::Status AnswerBytes(tfplugin5::ReadResource_Response& response, grpc::ByteBuffer* bytes);
grpc::Status AnswerBytes(tfplugin5::PlanResourceChange_Response& response, grpc::ByteBuffer* bytes);
grpc::Status AnswerBytes(tfplugin5::ApplyResourceChange_Response& response, grpc::ByteBuffer* bytes);
grpc::Status AnswerBytes(tfplugin5::UpgradeResourceState_Response& response, grpc::ByteBuffer* bytes);

}  // namespace plugin
