/*
 * Answers questions about the protocol files linked into the binary from protobuf's generated
 * pool. Listen puts a ReflectionStream on the call queue, and the stream then alternates between
 * one read and one write: a request arrives, Answer builds the reply, and the next read starts
 * once that reply is written. Answer first makes sure that the lazily registered files are in the
 * pool, then picks the lookup by the kind of request. A lookup that finds nothing becomes an error
 * inside the reply, so the stream carries on.
 */
#include "plugin/reflection.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/generated_message_reflection.h>

#include <algorithm>

#include "plugin/call_queue.h"

// The descriptor tables of the generated protocol code, which registers
// them on first use only (cmake/lazy-descriptors.cmake); the linker names
// the bounds of their section.
extern "C" const google::protobuf::internal::DescriptorTable* const kGeneratedTablesBegin[] __asm__(
    "__start_quern_descriptor_tables");
extern "C" const google::protobuf::internal::DescriptorTable* const kGeneratedTablesEnd[] __asm__(
    "__stop_quern_descriptor_tables");

namespace plugin {
namespace {

// Every generated file in the pool before it is searched by name.
void RegisterGeneratedFiles() {
  for (auto* table = kGeneratedTablesBegin; table != kGeneratedTablesEnd; ++table)
    google::protobuf::internal::AssignDescriptors(*table);
}

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using grpc::reflection::v1alpha::ServerReflectionRequest;
using grpc::reflection::v1alpha::ServerReflectionResponse;

// Error and result share one oneof in the reply: setting the error would drop a result filled in
// before, so callers use it in place of a result.
void Fail(ServerReflectionResponse* response, grpc::StatusCode code, const char* message) {
  response->mutable_error_response()->set_error_code(code);
  response->mutable_error_response()->set_error_message(message);
}

// The file and each file it depends on, each once.
void AddFile(const FileDescriptor* file, ServerReflectionResponse* response, std::vector<std::string>* sent) {
  // Two files often import the same third one. With a importing b and c, which both import d, the
  // order is a, b, d, c: the second visit to d ends here.
  if (std::find(sent->begin(), sent->end(), file->name()) != sent->end()) return;
  sent->push_back(file->name());
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  proto.SerializeToString(response->mutable_file_descriptor_response()->add_file_descriptor_proto());
  for (int i = 0; i < file->dependency_count(); ++i) AddFile(file->dependency(i), response, sent);
}

// The file with its dependencies, or the error that it was not found.
void AddFileOr(const FileDescriptor* file, const char* not_found, ServerReflectionResponse* response) {
  if (file == nullptr) {
    Fail(response, grpc::StatusCode::NOT_FOUND, not_found);
    return;
  }
  // The list lives for one reply, so a file already sent for an earlier request on the stream is
  // sent again.
  std::vector<std::string> sent;
  AddFile(file, response, &sent);
}

// A client reads one answer per request until it closes its side.
class ReflectionStream final : public StreamCall<ReflectionStream, ReflectionService> {
 public:
  using StreamCall::StreamCall;
  void Request(Step* arrived) {
    service_->RequestServerReflectionInfo(&context_, &stream_, queue_->get(), queue_->get(), arrived);
  }
  // A two-way stream arrives without a message, so request_ stays empty until this first read
  // completes in OnRead.
  void Start() {
    Begin();
    stream_.Read(&request_, &read_);
  }

 private:
  void OnRead(bool ok) {
    if (!Received(ok, stream_)) return;
    response_ = service_->Answer(request_);
    stream_.Write(response_, &written_);
  }
  void OnWritten(bool ok) {
    // Reading again only now keeps a single operation under way and the answers in the order of
    // the requests.
    if (ok) {
      stream_.Read(&request_, &read_);
    } else {
      End();  // the client is gone
    }
  }
  ServerReflectionRequest request_;
  ServerReflectionResponse response_;
  grpc::ServerAsyncReaderWriter<ServerReflectionResponse, ServerReflectionRequest> stream_{&context_};
  StepOf<ReflectionStream> read_{this, &ReflectionStream::OnRead};
  StepOf<ReflectionStream> written_{this, &ReflectionStream::OnWritten};
};

}  // namespace

void ReflectionService::Listen(CallQueue* queue) { ReflectionStream::Listen(this, queue); }

ServerReflectionResponse ReflectionService::Answer(const ServerReflectionRequest& request) const {
  // The static's initialiser runs once, on the first request, and a second thread arriving
  // meanwhile waits for it, so no lookup here sees a half-filled pool.
  static const bool registered = (RegisterGeneratedFiles(), true);
  (void)registered;
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  ServerReflectionResponse response;
  // Host and request are echoed before the lookup, so that error replies carry them too.
  response.set_valid_host(request.host());
  *response.mutable_original_request() = request;
  switch (request.message_request_case()) {
    case ServerReflectionRequest::kListServices:
      for (const std::string& name : services_)
        response.mutable_list_services_response()->add_service()->set_name(name);
      break;
    case ServerReflectionRequest::kFileByFilename:
      AddFileOr(pool->FindFileByName(request.file_by_filename()), "File not found.", &response);
      break;
    case ServerReflectionRequest::kFileContainingSymbol:
      AddFileOr(pool->FindFileContainingSymbol(request.file_containing_symbol()), "Symbol not found.",
                &response);
      break;
    case ServerReflectionRequest::kFileContainingExtension: {
      const auto& wanted = request.file_containing_extension();
      const Descriptor* type = pool->FindMessageTypeByName(wanted.containing_type());
      const FieldDescriptor* extension =
          type == nullptr ? nullptr : pool->FindExtensionByNumber(type, wanted.extension_number());
      if (type == nullptr) {
        Fail(&response, grpc::StatusCode::NOT_FOUND, "Type not found.");
      } else {
        // The file sent is the one that declares the extension, which need not be the one that
        // declares the extended type.
        AddFileOr(extension ? extension->file() : nullptr, "Extension not found.", &response);
      }
      break;
    }
    case ServerReflectionRequest::kAllExtensionNumbersOfType:
      if (const Descriptor* type = pool->FindMessageTypeByName(request.all_extension_numbers_of_type())) {
        std::vector<const FieldDescriptor*> extensions;
        pool->FindAllExtensions(type, &extensions);
        // Touched even when the type has no extensions: the client then gets the type's name with
        // an empty list instead of an error.
        auto* numbers = response.mutable_all_extension_numbers_response();
        numbers->set_base_type_name(type->full_name());
        for (const FieldDescriptor* extension : extensions)
          numbers->add_extension_number(extension->number());
      } else {
        Fail(&response, grpc::StatusCode::NOT_FOUND, "Type not found.");
      }
      break;
    case ServerReflectionRequest::MESSAGE_REQUEST_NOT_SET:
      // A kind of request that the linked protocol does not know also lands here, as protobuf
      // keeps unknown fields out of the oneof.
      Fail(&response, grpc::StatusCode::UNIMPLEMENTED, "");
      break;
  }
  return response;
}

}  // namespace plugin
