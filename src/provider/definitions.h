// Constructors of every data source and resource; each lives in the file
// named after its type and is registered in New().
#pragma once

#include "framework/resource.h"

namespace provider {

framework::DataSource workspaceDataSource();
framework::DataSource workspaceOwnerDataSource();
framework::DataSource provisionerDataSource();
framework::DataSource taskDataSource();
framework::DataSource externalAuthDataSource();
framework::DataSource workspaceTagsDataSource();
framework::DataSource parameterDataSource();
framework::DataSource workspacePresetDataSource();

framework::Resource agentResource();
framework::Resource agentInstanceResource();
framework::Resource devcontainerResource();
framework::Resource externalAgentResource();
framework::Resource scriptResource();
framework::Resource envResource();
framework::Resource appResource();
framework::Resource aiTaskResource();
framework::Resource metadataResource();

}  // namespace provider
