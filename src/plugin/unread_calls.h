// Methods left to gRPC's generic service, so that a call's request is read
// only when the server is about to work on it (CallQueue::Admit). A method
// gRPC serves itself has its request read before the call is handed over,
// and many large ones waiting for a thread would all sit in our memory.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "plugin/answer_bytes.h"
#include "plugin/call_queue.h"

namespace plugin {

class UnreadCalls {
 public:
  // From the request's bytes, the answer's. The request is not read again.
  using Answer = std::function<grpc::Status(grpc::ByteBuffer& request, grpc::ByteBuffer* answer)>;

  // Before the server is built. Every method the server does not serve
  // itself comes here, and one not added is unimplemented.
  void Attach(grpc::ServerBuilder& builder) { builder.RegisterAsyncGenericService(&service_); }
  // Before Listen; path is "/package.Service/Method".
  void Add(std::string path, Answer answer) { answers_.emplace(std::move(path), std::move(answer)); }
  // Answers the calls that arrive on the queue, from now until it stops.
  void Listen(CallQueue* queue);

 private:
  class Call;
  grpc::AsyncGenericService service_;
  std::unordered_map<std::string, Answer> answers_;
};

// The answer of a method with a request and a response of these types.
template <typename Request, typename Response>
UnreadCalls::Answer AnswerFrom(std::function<grpc::Status(Request&, Response*)> answer) {
  return [answer = std::move(answer)](grpc::ByteBuffer& bytes, grpc::ByteBuffer* out) {
    Request request;
    if (grpc::Status parsed = ParseRequest(bytes, &request); !parsed.ok()) return parsed;
    Response response;
    grpc::Status status = answer(request, &response);
    if (status.ok()) status = AnswerBytes(response, out);
    return status;
  };
}

}  // namespace plugin
