// quern_workspace_tags: tags by which the platform picks the provisioner;
// the provider only records them.
#include "framework/resource.h"
#include "provider/context_attributes.h"
#include "provider/definitions.h"
#include "support/uuid.h"

namespace provider {
namespace {

// Passes a fresh UUID on each read. It is not derived from the tags, so two reads of the same tags
// pass different values.
framework::Diagnostics readWorkspaceTags(framework::ResourceData& data, const framework::Meta&) {
  return storeRead(data, {}, support::NewUuid());
}

}  // namespace

framework::DataSource workspaceTagsDataSource() {
  framework::DataSource ds;
  ds.schema.version = 1;
  ds.schema.block.description = "Use this data source to configure workspace tags to select provisioners.";

  // The map is optional, so a block without tags fits the schema. Keys and values are held to no
  // rule beyond being strings.
  ds.schema.block.attributes = {{.name = "tags",
                                 .type = framework::Type::Map(framework::Type::String()),
                                 .presence = framework::Presence::Optional,
                                 .description = "Key-value map with workspace tags."}};

  ds.read = readWorkspaceTags;
  return ds;
}

}  // namespace provider
