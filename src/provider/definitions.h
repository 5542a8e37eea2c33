// Every data source and resource the provider serves: its name and the
// function, in the file named after the type, that builds it. New()
// registers each one; adding a type is adding its line here.
#pragma once

#include "framework/resource.h"

#define QUERN_DATA_SOURCES(X)                          \
  X("quern_workspace", workspaceDataSource)            \
  X("quern_workspace_owner", workspaceOwnerDataSource) \
  X("quern_provisioner", provisionerDataSource)        \
  X("quern_task", taskDataSource)                      \
  X("quern_external_auth", externalAuthDataSource)     \
  X("quern_workspace_tags", workspaceTagsDataSource)   \
  X("quern_parameter", parameterDataSource)            \
  X("quern_workspace_preset", workspacePresetDataSource)

#define QUERN_RESOURCES(X)                         \
  X("quern_agent", agentResource)                  \
  X("quern_agent_instance", agentInstanceResource) \
  X("quern_devcontainer", devcontainerResource)    \
  X("quern_external_agent", externalAgentResource) \
  X("quern_script", scriptResource)                \
  X("quern_env", envResource)                      \
  X("quern_app", appResource)                      \
  X("quern_ai_task", aiTaskResource)               \
  X("quern_metadata", metadataResource)

namespace provider {

#define QUERN_DECLARE_DATA_SOURCE(name, make) framework::DataSource make();
#define QUERN_DECLARE_RESOURCE(name, make) framework::Resource make();
QUERN_DATA_SOURCES(QUERN_DECLARE_DATA_SOURCE)
QUERN_RESOURCES(QUERN_DECLARE_RESOURCE)
#undef QUERN_DECLARE_DATA_SOURCE
#undef QUERN_DECLARE_RESOURCE

}  // namespace provider
