// The bytes gRPC sends for the answer of a raw method. An answer whose
// first field is a value (the state of a read, a plan, an apply or an
// upgrade), which may be as large as a message, hands the value's msgpack
// to gRPC where it lies, as a slice of its own: serialized by protobuf, it
// would be copied whole into gRPC's buffer and held twice while it goes
// out. The bytes are the ones protobuf writes.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

namespace plugin {

// The answer is not read again.
grpc::Status AnswerBytes(google::protobuf::Message& response, grpc::ByteBuffer* bytes);

}  // namespace plugin
