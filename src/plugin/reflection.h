// gRPC's server reflection (v1alpha) on the server's call queue: it lists
// the services and hands out the descriptors of every protocol file linked
// into the binary.
#pragma once

#include <string>
#include <vector>

#include "grpc_reflection.grpc.pb.h"

namespace plugin {

class CallQueue;

class ReflectionService final : public grpc::reflection::v1alpha::ServerReflection::AsyncService {
 public:
  // The full names of the services the server offers, in the order given.
  explicit ReflectionService(std::vector<std::string> services) : services_(std::move(services)) {}

  void Listen(CallQueue* queue);

  // The answer to one request of a stream.
  grpc::reflection::v1alpha::ServerReflectionResponse Answer(
      const grpc::reflection::v1alpha::ServerReflectionRequest& request) const;

 private:
  std::vector<std::string> services_;
};

}  // namespace plugin
