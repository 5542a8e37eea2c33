#include "provider/attachment_schema.h"

#include "support/uuid.h"

namespace provider {

framework::Attribute attachmentArgument(std::string name, bool required, std::string description,
                                        framework::PlainValidator validator) {
  framework::Attribute a;
  a.name = std::move(name);
  a.type = framework::Type::String();
  a.required = required;
  a.optional = !required;
  a.force_new = true;
  a.description = std::move(description);
  a.validator = std::move(validator);
  return a;
}

framework::Resource identifierOnlyResource(int64_t version, std::string description,
                                           std::vector<framework::Attribute> attributes) {
  framework::Resource r;
  r.schema.version = version;
  r.schema.block.description = std::move(description);
  r.schema.block.attributes = std::move(attributes);
  r.create = [](framework::ResourceData& data, const framework::Meta&) {
    data.SetId(support::NewUuid());
    return framework::Diagnostics{};
  };
  return r;
}

}  // namespace provider
