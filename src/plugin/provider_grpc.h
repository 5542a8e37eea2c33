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

class CallQueue;

class ProviderGrpc final : public tfplugin5::Provider::AsyncService {
 public:
  // The provider may still be under construction when the first call
  // arrives; calls wait for it.
  explicit ProviderGrpc(std::shared_future<std::shared_ptr<ProviderService>> provider)
      : provider_(std::move(provider)) {}

  // Answers the calls that arrive on the queue, from now until it stops.
  void Listen(CallQueue* queue);

  // Each method answers one call; the serving layer calls them. They may
  // take the values out of the request: it is not read again.

  using Ctx = grpc::ServerContext;
  grpc::Status GetMetadata(Ctx*, tfplugin5::GetProviderMetadata_Request*,
                           tfplugin5::GetProviderMetadata_Response*);
  grpc::Status GetSchema(Ctx*, tfplugin5::GetProviderSchema_Request*, tfplugin5::GetProviderSchema_Response*);
  grpc::Status PrepareProviderConfig(Ctx*, tfplugin5::PrepareProviderConfig_Request*,
                                     tfplugin5::PrepareProviderConfig_Response*);
  grpc::Status ValidateResourceTypeConfig(Ctx*, tfplugin5::ValidateResourceTypeConfig_Request*,
                                          tfplugin5::ValidateResourceTypeConfig_Response*);
  grpc::Status ValidateDataSourceConfig(Ctx*, tfplugin5::ValidateDataSourceConfig_Request*,
                                        tfplugin5::ValidateDataSourceConfig_Response*);
  grpc::Status UpgradeResourceState(Ctx*, tfplugin5::UpgradeResourceState_Request*,
                                    tfplugin5::UpgradeResourceState_Response*);
  grpc::Status GetResourceIdentitySchemas(Ctx*, tfplugin5::GetResourceIdentitySchemas_Request*,
                                          tfplugin5::GetResourceIdentitySchemas_Response*);
  grpc::Status UpgradeResourceIdentity(Ctx*, tfplugin5::UpgradeResourceIdentity_Request*,
                                       tfplugin5::UpgradeResourceIdentity_Response*);
  grpc::Status Configure(Ctx*, tfplugin5::Configure_Request*, tfplugin5::Configure_Response*);
  grpc::Status ReadResource(Ctx*, tfplugin5::ReadResource_Request*, tfplugin5::ReadResource_Response*);
  grpc::Status PlanResourceChange(Ctx*, tfplugin5::PlanResourceChange_Request*,
                                  tfplugin5::PlanResourceChange_Response*);
  grpc::Status ApplyResourceChange(Ctx*, tfplugin5::ApplyResourceChange_Request*,
                                   tfplugin5::ApplyResourceChange_Response*);
  grpc::Status ImportResourceState(Ctx*, tfplugin5::ImportResourceState_Request*,
                                   tfplugin5::ImportResourceState_Response*);
  grpc::Status MoveResourceState(Ctx*, tfplugin5::MoveResourceState_Request*,
                                 tfplugin5::MoveResourceState_Response*);
  grpc::Status ReadDataSource(Ctx*, tfplugin5::ReadDataSource_Request*, tfplugin5::ReadDataSource_Response*);
  grpc::Status GenerateResourceConfig(Ctx*, tfplugin5::GenerateResourceConfig_Request*,
                                      tfplugin5::GenerateResourceConfig_Response*);
  grpc::Status ValidateEphemeralResourceConfig(Ctx*, tfplugin5::ValidateEphemeralResourceConfig_Request*,
                                               tfplugin5::ValidateEphemeralResourceConfig_Response*);
  grpc::Status OpenEphemeralResource(Ctx*, tfplugin5::OpenEphemeralResource_Request*,
                                     tfplugin5::OpenEphemeralResource_Response*);
  grpc::Status RenewEphemeralResource(Ctx*, tfplugin5::RenewEphemeralResource_Request*,
                                      tfplugin5::RenewEphemeralResource_Response*);
  grpc::Status CloseEphemeralResource(Ctx*, tfplugin5::CloseEphemeralResource_Request*,
                                      tfplugin5::CloseEphemeralResource_Response*);
  grpc::Status ListResource(Ctx*, tfplugin5::ListResource_Request*, tfplugin5::ListResource_Event*);
  grpc::Status ValidateListResourceConfig(Ctx*, tfplugin5::ValidateListResourceConfig_Request*,
                                          tfplugin5::ValidateListResourceConfig_Response*);
  grpc::Status GetFunctions(Ctx*, tfplugin5::GetFunctions_Request*, tfplugin5::GetFunctions_Response*);
  grpc::Status CallFunction(Ctx*, tfplugin5::CallFunction_Request*, tfplugin5::CallFunction_Response*);
  grpc::Status PlanAction(Ctx*, tfplugin5::PlanAction_Request*, tfplugin5::PlanAction_Response*);
  grpc::Status InvokeAction(Ctx*, tfplugin5::InvokeAction_Request*, tfplugin5::InvokeAction_Event*);
  grpc::Status ValidateActionConfig(Ctx*, tfplugin5::ValidateActionConfig_Request*,
                                    tfplugin5::ValidateActionConfig_Response*);
  grpc::Status Stop(Ctx*, tfplugin5::Stop_Request*, tfplugin5::Stop_Response*);

 private:
  template <typename RequestMethod, typename Request, typename Response>
  void Answer(CallQueue* queue, RequestMethod request,
              grpc::Status (ProviderGrpc::*method)(Ctx*, Request*, Response*));

  // Null when the provider could not be built; such calls fail as unavailable.
  ProviderService* provider() { return provider_.get().get(); }
  std::shared_future<std::shared_ptr<ProviderService>> provider_;
};

}  // namespace plugin
