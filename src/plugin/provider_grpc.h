// The tfplugin5 Provider service: converts each call to the records of
// provider_service.h and hands it to the ProviderService. Calls for features
// this provider has none of (functions, ephemeral and list resources,
// actions, identities, moves, config generation) are answered here.
#pragma once

#include <future>
#include <memory>

#include "plugin/provider_service.h"
#include "tfplugin5.grpc.pb.h"

namespace plugin {

// Declared only, since this header uses both classes just through pointers; the source file
// includes their definitions.
class CallQueue;
class UnreadCalls;

namespace provider_grpc_internal {

// Base with every method in Methods wrapped around it, the first outermost.
template <typename Base, template <typename> class... Methods>
struct Wrapped {
  using type = Base;
};
// Peels off the first wrapper and applies it to the result for the rest. Wrapped<S, A, B> becomes
// A around Wrapped<S, B>, that becomes B around Wrapped<S>, and with no methods left the primary
// template yields S, so the type is A<B<S>>.
template <typename Base, template <typename> class First, template <typename> class... Rest>
struct Wrapped<Base, First, Rest...> {
  using type = First<typename Wrapped<Base, Rest...>::type>;
};

// Every unary method is taken raw (see OneAnswerCall), and those that
// carry a configuration or a state to work on are left generic, their
// requests read once a thread is near (UnreadCalls); the two that stream
// answers have small requests.
using Generated = tfplugin5::Provider;
using RawUnaryProvider = Wrapped<
    Generated::Service, Generated::WithAsyncMethod_ListResource, Generated::WithAsyncMethod_InvokeAction,
    Generated::WithRawMethod_GetMetadata, Generated::WithRawMethod_GetSchema,
    Generated::WithRawMethod_PrepareProviderConfig, Generated::WithRawMethod_ValidateResourceTypeConfig,
    Generated::WithRawMethod_ValidateDataSourceConfig, Generated::WithGenericMethod_UpgradeResourceState,
    Generated::WithRawMethod_GetResourceIdentitySchemas, Generated::WithRawMethod_UpgradeResourceIdentity,
    Generated::WithRawMethod_Configure, Generated::WithGenericMethod_ReadResource,
    Generated::WithGenericMethod_PlanResourceChange, Generated::WithGenericMethod_ApplyResourceChange,
    Generated::WithRawMethod_ImportResourceState, Generated::WithRawMethod_MoveResourceState,
    Generated::WithGenericMethod_ReadDataSource, Generated::WithRawMethod_GenerateResourceConfig,
    Generated::WithRawMethod_ValidateEphemeralResourceConfig, Generated::WithRawMethod_OpenEphemeralResource,
    Generated::WithRawMethod_RenewEphemeralResource, Generated::WithRawMethod_CloseEphemeralResource,
    Generated::WithRawMethod_ValidateListResourceConfig, Generated::WithRawMethod_GetFunctions,
    Generated::WithRawMethod_CallFunction, Generated::WithRawMethod_PlanAction,
    Generated::WithRawMethod_ValidateActionConfig, Generated::WithRawMethod_Stop>::type;

}  // namespace provider_grpc_internal

// The Request functions that Listen points at are inherited from the wrappers in RawUnaryProvider.
// Listen stores this in the handlers it registers, so the object must outlive both the queue and
// the unread calls it was given.
class ProviderGrpc final : public provider_grpc_internal::RawUnaryProvider {
 public:
  // The provider may still be under construction when the first call
  // arrives; calls wait for it.
  explicit ProviderGrpc(std::shared_future<std::shared_ptr<ProviderService>> provider)
      : provider_(std::move(provider)) {}

  // Answers the calls that arrive on the queue, from now until it stops;
  // the generic methods are added to unread, which listens after.
  void Listen(CallQueue* queue, UnreadCalls* unread);

  // Each method answers one call; the serving layer calls them.

  using Ctx = grpc::ServerContext;
  // The handlers override the generated synchronous methods, so the compiler checks their
  // signatures against the protocol. They are reached through the lambdas made by Answer, which
  // pass a null Ctx, and may wait for the provider.
  grpc::Status GetMetadata(Ctx*, const tfplugin5::GetProviderMetadata_Request*,
                           tfplugin5::GetProviderMetadata_Response*) override;
  grpc::Status GetSchema(Ctx*, const tfplugin5::GetProviderSchema_Request*,
                         tfplugin5::GetProviderSchema_Response*) override;
  // The request is const in the signature only: handlers that pass it to the provider move its
  // contents out, so it can be used for one call.
  grpc::Status PrepareProviderConfig(Ctx*, const tfplugin5::PrepareProviderConfig_Request*,
                                     tfplugin5::PrepareProviderConfig_Response*) override;
  grpc::Status ValidateResourceTypeConfig(Ctx*, const tfplugin5::ValidateResourceTypeConfig_Request*,
                                          tfplugin5::ValidateResourceTypeConfig_Response*) override;
  grpc::Status ValidateDataSourceConfig(Ctx*, const tfplugin5::ValidateDataSourceConfig_Request*,
                                        tfplugin5::ValidateDataSourceConfig_Response*) override;
  // Registered by name with UnreadCalls, because its wrapper is a generic one.
  grpc::Status UpgradeResourceState(Ctx*, const tfplugin5::UpgradeResourceState_Request*,
                                    tfplugin5::UpgradeResourceState_Response*) override;
  // Leaves the response empty and does not need the provider.
  grpc::Status GetResourceIdentitySchemas(Ctx*, const tfplugin5::GetResourceIdentitySchemas_Request*,
                                          tfplugin5::GetResourceIdentitySchemas_Response*) override;
  // Answers with an error diagnostic that quotes the type name, whatever the type.
  grpc::Status UpgradeResourceIdentity(Ctx*, const tfplugin5::UpgradeResourceIdentity_Request*,
                                       tfplugin5::UpgradeResourceIdentity_Response*) override;
  grpc::Status Configure(Ctx*, const tfplugin5::Configure_Request*, tfplugin5::Configure_Response*) override;
  grpc::Status ReadResource(Ctx*, const tfplugin5::ReadResource_Request*,
                            tfplugin5::ReadResource_Response*) override;
  grpc::Status PlanResourceChange(Ctx*, const tfplugin5::PlanResourceChange_Request*,
                                  tfplugin5::PlanResourceChange_Response*) override;
  grpc::Status ApplyResourceChange(Ctx*, const tfplugin5::ApplyResourceChange_Request*,
                                   tfplugin5::ApplyResourceChange_Response*) override;
  grpc::Status ImportResourceState(Ctx*, const tfplugin5::ImportResourceState_Request*,
                                   tfplugin5::ImportResourceState_Response*) override;
  // Refused with a diagnostic under an OK status, so the caller sees a failed move and not a
  // failed connection.
  grpc::Status MoveResourceState(Ctx*, const tfplugin5::MoveResourceState_Request*,
                                 tfplugin5::MoveResourceState_Response*) override;
  grpc::Status ReadDataSource(Ctx*, const tfplugin5::ReadDataSource_Request*,
                              tfplugin5::ReadDataSource_Response*) override;
  grpc::Status GenerateResourceConfig(Ctx*, const tfplugin5::GenerateResourceConfig_Request*,
                                      tfplugin5::GenerateResourceConfig_Response*) override;
  // This and the next three share one answer: an error saying that the ephemeral resource type is
  // unknown.
  grpc::Status ValidateEphemeralResourceConfig(Ctx*,
                                               const tfplugin5::ValidateEphemeralResourceConfig_Request*,
                                               tfplugin5::ValidateEphemeralResourceConfig_Response*) override;
  grpc::Status OpenEphemeralResource(Ctx*, const tfplugin5::OpenEphemeralResource_Request*,
                                     tfplugin5::OpenEphemeralResource_Response*) override;
  grpc::Status RenewEphemeralResource(Ctx*, const tfplugin5::RenewEphemeralResource_Request*,
                                      tfplugin5::RenewEphemeralResource_Response*) override;
  grpc::Status CloseEphemeralResource(Ctx*, const tfplugin5::CloseEphemeralResource_Request*,
                                      tfplugin5::CloseEphemeralResource_Response*) override;
  // No override here: the generated method takes a stream writer, while this one fills a single
  // event. It hides the inherited method of the same name, which keeps the pointer taken in Listen
  // unambiguous.
  grpc::Status ListResource(Ctx*, const tfplugin5::ListResource_Request*, tfplugin5::ListResource_Event*);
  grpc::Status ValidateListResourceConfig(Ctx*, const tfplugin5::ValidateListResourceConfig_Request*,
                                          tfplugin5::ValidateListResourceConfig_Response*) override;
  grpc::Status GetFunctions(Ctx*, const tfplugin5::GetFunctions_Request*,
                            tfplugin5::GetFunctions_Response*) override;
  // Reports an unknown function in the response's error field, since this response has no
  // diagnostics.
  grpc::Status CallFunction(Ctx*, const tfplugin5::CallFunction_Request*,
                            tfplugin5::CallFunction_Response*) override;
  grpc::Status PlanAction(Ctx*, const tfplugin5::PlanAction_Request*,
                          tfplugin5::PlanAction_Response*) override;
  // Not an override, for the same reason as ListResource: it fills one event in place of writing
  // to a stream.
  grpc::Status InvokeAction(Ctx*, const tfplugin5::InvokeAction_Request*, tfplugin5::InvokeAction_Event*);
  grpc::Status ValidateActionConfig(Ctx*, const tfplugin5::ValidateActionConfig_Request*,
                                    tfplugin5::ValidateActionConfig_Response*) override;
  // The provider's result text goes into the response's error field; empty means success.
  grpc::Status Stop(Ctx*, const tfplugin5::Stop_Request*, tfplugin5::Stop_Response*) override;

 private:
  using RawWriter = grpc::ServerAsyncResponseWriter<grpc::ByteBuffer>;
  // The three Answer templates are defined in the source file, which is enough because only
  // Listen, in that same file, instantiates them. This one accepts request functions that deliver
  // a byte buffer and reply through a RawWriter.
  template <typename Base, typename Request, typename Response>
  void Answer(CallQueue* queue,
              void (Base::*request)(Ctx*, grpc::ByteBuffer*, RawWriter*, grpc::CompletionQueue*,
                                    grpc::ServerCompletionQueue*, void*),
              grpc::Status (ProviderGrpc::*method)(Ctx*, const Request*, Response*));
  // RequestMethod is left open, so this accepts any request function; the overload above is
  // preferred whenever both fit.
  template <typename RequestMethod, typename Request, typename Response>
  void Answer(CallQueue* queue, RequestMethod request,
              grpc::Status (ProviderGrpc::*method)(Ctx*, const Request*, Response*));
  // The name is the bare method name, such as "ReadDataSource"; the service path is put in front
  // of it when the call is registered.
  template <typename Request, typename Response>
  void Answer(UnreadCalls* unread, const char* name,
              grpc::Status (ProviderGrpc::*method)(Ctx*, const Request*, Response*));

  // Null when the provider could not be built; such calls fail as unavailable.
  ProviderService* provider() { return provider_.get().get(); }
  // Shared because get() is called once per call that needs the provider, and a plain future gives
  // up its value the first time. The future keeps the provider alive, so the bare pointer returned
  // by provider() is good for as long as this object exists. A failed build has to arrive as a
  // null pointer: an exception stored in the future would be thrown again by get(), before the
  // handler's null test.
  std::shared_future<std::shared_ptr<ProviderService>> provider_;
};

}  // namespace plugin
