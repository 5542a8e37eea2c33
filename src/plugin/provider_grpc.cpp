/*
 * Answers the tfplugin5 Provider calls, from registration to reply. Listen ties each handler to a
 * CallQueue or to UnreadCalls through one of three Answer overloads, which wrap the handler in a
 * lambda that passes it the parsed request and an empty response. Handlers backed by the provider
 * wait for it to be built, move the request into a plain record, call the ProviderService and
 * convert the result back. The others fill in a fixed reply without waiting for the provider. A
 * status other than OK is returned only when there is no provider; other failures the handlers
 * report travel inside the response.
 */
#include "plugin/provider_grpc.h"

#include <utility>

#include "plugin/call_queue.h"
#include "plugin/convert.h"
#include "plugin/unread_calls.h"
#include "support/goformat.h"

namespace plugin {
namespace {

// The diagnostic is built as a record and put through the same conversion as the provider's own,
// so handlers here never set wire fields of a diagnostic by hand.
void AddError(google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* diagnostics, std::string summary,
              std::string detail) {
  // The last, empty braces are the attribute path: an empty path makes the diagnostic concern the
  // whole body.
  convert::ToWire(Diagnostics{{Diagnostic::Severity::Error, std::move(summary), std::move(detail), {}}},
                  diagnostics);
}

// Shared by the validate, open, renew and close calls, which all carry the name in type_name.
void NoEphemeralResource(google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* diagnostics,
                         const std::string& type_name) {
  AddError(diagnostics, "Unknown ephemeral resource type",
           "The provider has no ephemeral resource type " + support::Quote(type_name) + ".");
}

// Both list calls end here, although one passes the field of a response and the other the field of
// a streamed event; each is a repeated Diagnostic.
void NoListResource(google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* diagnostics,
                    const std::string& type_name) {
  AddError(diagnostics, "Unknown list resource type",
           "The provider has no list resource type " + support::Quote(type_name) + ".");
}

// The caller picks the name, because the requests differ: planning and invoking carry action_type,
// validating carries type_name.
void NoAction(google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* diagnostics,
              const std::string& type_name) {
  AddError(diagnostics, "Unknown action type",
           "The provider has no action type " + support::Quote(type_name) + ".");
}

// The methods keep the signatures of the generated service, but the request
// is the call's own and is not read once answered: its values, which may be
// as large as a message can be, are taken rather than copied.
template <typename Request>
Request&& Taken(const Request* in) {
  // The cast is valid only because the Answer lambdas receive the request as a non-const reference
  // and pass its address; a request that was really declared const must not come here. After the
  // conversion has taken the values, a handler must not read the request again, so anything it
  // still needs, such as a type name, has to be read first.
  return std::move(*const_cast<Request*>(in));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

// This fails the call itself instead of adding a diagnostic. Handlers return it before they touch
// the request or the response.
grpc::Status NoProvider() {
  return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the provider could not be built");
}

}  // namespace

using convert::FromWire;
using convert::ToWire;
using grpc::Status;

// Takes the raw unary methods. Base is deduced as the generated wrapper that declares the Request
// function, since a pointer to an inherited member has the type of the declaring class. The
// overload below would match such a pointer too, but this one is more specialised and wins.
template <typename Base, typename Request, typename Response>
void ProviderGrpc::Answer(CallQueue* queue,
                          void (Base::*request)(Ctx*, grpc::ByteBuffer*, RawWriter*, grpc::CompletionQueue*,
                                                grpc::ServerCompletionQueue*, void*),
                          Status (ProviderGrpc::*method)(Ctx*, const Request*, Response*)) {
  // Request and Response are named explicitly because the request function deals only in byte
  // buffers and says nothing of the message types. The generated function wants a queue for the
  // call and one for its arrival; cq serves as both. Handlers get a null context, so one that
  // starts to use its Ctx must first be given a real one. The lambdas keep this, so the object
  // must outlive the listening.
  ListenRawAnswer<Request, Response, RawWriter>(
      queue,
      [this, request](Ctx* context, grpc::ByteBuffer* in, RawWriter* writer, grpc::ServerCompletionQueue* cq,
                      void* tag) { (this->*request)(context, in, writer, cq, cq, tag); },
      [this, method](Request& in, Response* out) { return (this->*method)(nullptr, &in, out); });
}

// Takes the request functions that do not fit the byte buffer signature above, which are those of
// ListResource and InvokeAction: they have a typed request and a stream writer.
template <typename RequestMethod, typename Request, typename Response>
void ProviderGrpc::Answer(CallQueue* queue, RequestMethod request,
                          Status (ProviderGrpc::*method)(Ctx*, const Request*, Response*)) {
  // The handler fills a single event, which is why a streaming call can share the handler shape of
  // the unary ones.
  ListenOneAnswer(this, request, queue,
                  [this, method](Request& in, Response* out) { return (this->*method)(nullptr, &in, out); });
}

// Generic methods have no Request function of their own to point at, so the call is identified by
// its name and only the handler supplies the message types.
template <typename Request, typename Response>
void ProviderGrpc::Answer(UnreadCalls* unread, const char* name,
                          Status (ProviderGrpc::*method)(Ctx*, const Request*, Response*)) {
  // gRPC names a method by its path: for "ReadResource" this gives
  // "/tfplugin5.Provider/ReadResource". The name must be spelled as in the protocol definition,
  // for the compiler checks it against neither the service nor the handler beside it.
  unread->Add(std::string("/") + tfplugin5::Provider::service_full_name() + "/" + name,
              AnswerFrom<Request, Response>(
                  [this, method](Request& in, Response* out) { return (this->*method)(nullptr, &in, out); }));
}

// The overload used for a call must agree with the way RawUnaryProvider wraps it: raw and async
// wrappers supply the Request function named here, generic ones do not. Moving a call between
// queue and unread therefore means changing both places.
void ProviderGrpc::Listen(CallQueue* queue, UnreadCalls* unread) {
  Answer(queue, &ProviderGrpc::RequestGetMetadata, &ProviderGrpc::GetMetadata);
  Answer(queue, &ProviderGrpc::RequestGetSchema, &ProviderGrpc::GetSchema);
  Answer(queue, &ProviderGrpc::RequestPrepareProviderConfig, &ProviderGrpc::PrepareProviderConfig);
  Answer(queue, &ProviderGrpc::RequestValidateResourceTypeConfig, &ProviderGrpc::ValidateResourceTypeConfig);
  Answer(queue, &ProviderGrpc::RequestValidateDataSourceConfig, &ProviderGrpc::ValidateDataSourceConfig);
  // One of the five generic calls; the others are ReadResource, PlanResourceChange,
  // ApplyResourceChange and ReadDataSource.
  Answer(unread, "UpgradeResourceState", &ProviderGrpc::UpgradeResourceState);
  Answer(queue, &ProviderGrpc::RequestGetResourceIdentitySchemas, &ProviderGrpc::GetResourceIdentitySchemas);
  Answer(queue, &ProviderGrpc::RequestUpgradeResourceIdentity, &ProviderGrpc::UpgradeResourceIdentity);
  Answer(queue, &ProviderGrpc::RequestConfigure, &ProviderGrpc::Configure);
  Answer(unread, "ReadResource", &ProviderGrpc::ReadResource);
  Answer(unread, "PlanResourceChange", &ProviderGrpc::PlanResourceChange);
  Answer(unread, "ApplyResourceChange", &ProviderGrpc::ApplyResourceChange);
  Answer(queue, &ProviderGrpc::RequestImportResourceState, &ProviderGrpc::ImportResourceState);
  Answer(queue, &ProviderGrpc::RequestMoveResourceState, &ProviderGrpc::MoveResourceState);
  Answer(unread, "ReadDataSource", &ProviderGrpc::ReadDataSource);
  Answer(queue, &ProviderGrpc::RequestGenerateResourceConfig, &ProviderGrpc::GenerateResourceConfig);
  Answer(queue, &ProviderGrpc::RequestValidateEphemeralResourceConfig,
         &ProviderGrpc::ValidateEphemeralResourceConfig);
  Answer(queue, &ProviderGrpc::RequestOpenEphemeralResource, &ProviderGrpc::OpenEphemeralResource);
  Answer(queue, &ProviderGrpc::RequestRenewEphemeralResource, &ProviderGrpc::RenewEphemeralResource);
  Answer(queue, &ProviderGrpc::RequestCloseEphemeralResource, &ProviderGrpc::CloseEphemeralResource);
  // The handler's third parameter is an event, not a response, so Response is deduced as
  // ListResource_Event. InvokeAction works the same way.
  Answer(queue, &ProviderGrpc::RequestListResource, &ProviderGrpc::ListResource);
  Answer(queue, &ProviderGrpc::RequestValidateListResourceConfig, &ProviderGrpc::ValidateListResourceConfig);
  Answer(queue, &ProviderGrpc::RequestGetFunctions, &ProviderGrpc::GetFunctions);
  Answer(queue, &ProviderGrpc::RequestCallFunction, &ProviderGrpc::CallFunction);
  Answer(queue, &ProviderGrpc::RequestPlanAction, &ProviderGrpc::PlanAction);
  Answer(queue, &ProviderGrpc::RequestInvokeAction, &ProviderGrpc::InvokeAction);
  Answer(queue, &ProviderGrpc::RequestValidateActionConfig, &ProviderGrpc::ValidateActionConfig);
  Answer(queue, &ProviderGrpc::RequestStop, &ProviderGrpc::Stop);
}

Status ProviderGrpc::GetMetadata(Ctx*, const tfplugin5::GetProviderMetadata_Request*,
                                 tfplugin5::GetProviderMetadata_Response* out) {
  // Blocks until the provider has been built or has failed to build; the null test is meaningful
  // only after that wait.
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->GetMetadata(), out);
  return Status::OK;
}

Status ProviderGrpc::GetSchema(Ctx*, const tfplugin5::GetProviderSchema_Request*,
                               tfplugin5::GetProviderSchema_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->GetProviderSchema(), out);
  return Status::OK;
}

// The pattern of the handlers that carry a request: Taken gives up the message, FromWire turns it
// into a record, the service answers with a record and ToWire fills the response. Errors found by
// the provider are part of that record, so the status is still OK.
Status ProviderGrpc::PrepareProviderConfig(Ctx*, const tfplugin5::PrepareProviderConfig_Request* in,
                                           tfplugin5::PrepareProviderConfig_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->PrepareProviderConfig(FromWire(Taken(in))), out);
  return Status::OK;
}

Status ProviderGrpc::ValidateResourceTypeConfig(Ctx*, const tfplugin5::ValidateResourceTypeConfig_Request* in,
                                                tfplugin5::ValidateResourceTypeConfig_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->ValidateResourceTypeConfig(FromWire(Taken(in))), out);
  return Status::OK;
}

Status ProviderGrpc::ValidateDataSourceConfig(Ctx*, const tfplugin5::ValidateDataSourceConfig_Request* in,
                                              tfplugin5::ValidateDataSourceConfig_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->ValidateDataSourceConfig(FromWire(Taken(in))), out);
  return Status::OK;
}

Status ProviderGrpc::UpgradeResourceState(Ctx*, const tfplugin5::UpgradeResourceState_Request* in,
                                          tfplugin5::UpgradeResourceState_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->UpgradeResourceState(FromWire(Taken(in))), out);
  return Status::OK;
}

// No resource has an identity: Terraform reads an empty map as exactly that.
Status ProviderGrpc::GetResourceIdentitySchemas(Ctx*, const tfplugin5::GetResourceIdentitySchemas_Request*,
                                                tfplugin5::GetResourceIdentitySchemas_Response*) {
  return Status::OK;
}

// Reads the request in place, as only the type name is needed, and does not wait for the provider.
Status ProviderGrpc::UpgradeResourceIdentity(Ctx*, const tfplugin5::UpgradeResourceIdentity_Request* in,
                                             tfplugin5::UpgradeResourceIdentity_Response* out) {
  AddError(out->mutable_diagnostics(), "Unsupported resource identity",
           "The resource type " + support::Quote(in->type_name()) + " has no resource identity.");
  return Status::OK;
}

Status ProviderGrpc::Configure(Ctx*, const tfplugin5::Configure_Request* in,
                               tfplugin5::Configure_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->Configure(FromWire(Taken(in))), out);
  return Status::OK;
}

// The service takes this record by value, so state bytes moved out of the message can be moved on
// into the answer when nothing changed.
Status ProviderGrpc::ReadResource(Ctx*, const tfplugin5::ReadResource_Request* in,
                                  tfplugin5::ReadResource_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->ReadResource(FromWire(Taken(in))), out);
  return Status::OK;
}

Status ProviderGrpc::PlanResourceChange(Ctx*, const tfplugin5::PlanResourceChange_Request* in,
                                        tfplugin5::PlanResourceChange_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->PlanResourceChange(FromWire(Taken(in))), out);
  return Status::OK;
}

Status ProviderGrpc::ApplyResourceChange(Ctx*, const tfplugin5::ApplyResourceChange_Request* in,
                                         tfplugin5::ApplyResourceChange_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->ApplyResourceChange(FromWire(Taken(in))), out);
  return Status::OK;
}

Status ProviderGrpc::ImportResourceState(Ctx*, const tfplugin5::ImportResourceState_Request* in,
                                         tfplugin5::ImportResourceState_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->ImportResourceState(FromWire(Taken(in))), out);
  return Status::OK;
}

// Only a diagnostic is set; the target state stays absent. For target "a" and source "b" the
// detail says that a cannot take over state from b.
Status ProviderGrpc::MoveResourceState(Ctx*, const tfplugin5::MoveResourceState_Request* in,
                                       tfplugin5::MoveResourceState_Response* out) {
  AddError(out->mutable_diagnostics(), "Unsupported resource move",
           "The resource type " + support::Quote(in->target_type_name()) +
               " cannot take over state from the resource type " + support::Quote(in->source_type_name()) +
               ".");
  return Status::OK;
}

// The record is handed over by value, which lets the implementation release the configuration
// while the read is still running.
Status ProviderGrpc::ReadDataSource(Ctx*, const tfplugin5::ReadDataSource_Request* in,
                                    tfplugin5::ReadDataSource_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  ToWire(p->ReadDataSource(FromWire(Taken(in))), out);
  return Status::OK;
}

// Answers with an error and leaves the generated configuration unset, without waiting for the
// provider.
Status ProviderGrpc::GenerateResourceConfig(Ctx*, const tfplugin5::GenerateResourceConfig_Request* in,
                                            tfplugin5::GenerateResourceConfig_Response* out) {
  AddError(out->mutable_diagnostics(), "Unsupported configuration generation",
           "The provider cannot generate configuration for the resource type " +
               support::Quote(in->type_name()) + ".");
  return Status::OK;
}

Status ProviderGrpc::ValidateEphemeralResourceConfig(
    Ctx*, const tfplugin5::ValidateEphemeralResourceConfig_Request* in,
    tfplugin5::ValidateEphemeralResourceConfig_Response* out) {
  NoEphemeralResource(out->mutable_diagnostics(), in->type_name());
  return Status::OK;
}

Status ProviderGrpc::OpenEphemeralResource(Ctx*, const tfplugin5::OpenEphemeralResource_Request* in,
                                           tfplugin5::OpenEphemeralResource_Response* out) {
  NoEphemeralResource(out->mutable_diagnostics(), in->type_name());
  return Status::OK;
}

Status ProviderGrpc::RenewEphemeralResource(Ctx*, const tfplugin5::RenewEphemeralResource_Request* in,
                                            tfplugin5::RenewEphemeralResource_Response* out) {
  NoEphemeralResource(out->mutable_diagnostics(), in->type_name());
  return Status::OK;
}

Status ProviderGrpc::CloseEphemeralResource(Ctx*, const tfplugin5::CloseEphemeralResource_Request* in,
                                            tfplugin5::CloseEphemeralResource_Response* out) {
  NoEphemeralResource(out->mutable_diagnostics(), in->type_name());
  return Status::OK;
}

// Fills one event that carries only the error.
Status ProviderGrpc::ListResource(Ctx*, const tfplugin5::ListResource_Request* in,
                                  tfplugin5::ListResource_Event* event) {
  NoListResource(event->mutable_diagnostic(), in->type_name());
  return Status::OK;
}

Status ProviderGrpc::ValidateListResourceConfig(Ctx*, const tfplugin5::ValidateListResourceConfig_Request* in,
                                                tfplugin5::ValidateListResourceConfig_Response* out) {
  NoListResource(out->mutable_diagnostics(), in->type_name());
  return Status::OK;
}

// The empty response lists no functions, in agreement with CallFunction, which rejects whatever
// name it is given.
Status ProviderGrpc::GetFunctions(Ctx*, const tfplugin5::GetFunctions_Request*,
                                  tfplugin5::GetFunctions_Response*) {
  return Status::OK;
}

Status ProviderGrpc::CallFunction(Ctx*, const tfplugin5::CallFunction_Request* in,
                                  tfplugin5::CallFunction_Response* out) {
  // Function calls report failure through an error field of their own, not through diagnostics. No
  // argument is named, so the error concerns the call as a whole.
  out->mutable_error()->set_text(
      convert::Text("The provider has no function named " + support::Quote(in->name()) + "."));
  return Status::OK;
}

Status ProviderGrpc::PlanAction(Ctx*, const tfplugin5::PlanAction_Request* in,
                                tfplugin5::PlanAction_Response* out) {
  NoAction(out->mutable_diagnostics(), in->action_type());
  return Status::OK;
}

Status ProviderGrpc::InvokeAction(Ctx*, const tfplugin5::InvokeAction_Request* in,
                                  tfplugin5::InvokeAction_Event* event) {
  // Choosing the completed kind of event makes this one event both the end of the action and the
  // carrier of its error.
  NoAction(event->mutable_completed()->mutable_diagnostics(), in->action_type());
  return Status::OK;
}

Status ProviderGrpc::ValidateActionConfig(Ctx*, const tfplugin5::ValidateActionConfig_Request* in,
                                          tfplugin5::ValidateActionConfig_Response* out) {
  // This request names the action in type_name, unlike the two above.
  NoAction(out->mutable_diagnostics(), in->type_name());
  return Status::OK;
}

// Like the other calls that need the provider, this waits for construction to finish before it can
// pass the request on.
Status ProviderGrpc::Stop(Ctx*, const tfplugin5::Stop_Request*, tfplugin5::Stop_Response* out) {
  ProviderService* p = provider();
  if (!p) return NoProvider();
  // The text is the result: an empty string tells Terraform that stopping succeeded.
  out->set_error(convert::Text(p->Stop()));
  return Status::OK;
}

}  // namespace plugin
