/*
 * Assembles attributes and a minimal resource from common parts. attachmentArgument lays down the
 * shared settings of a string argument; replacingArgument and replacingDefault start from its
 * result and overwrite the type, so a change there reaches all three.
 */
#include "provider/attachment_schema.h"

#include "support/uuid.h"

namespace provider {

// `required` and `optional` are always opposites, so an argument is exactly one of the two.
// Setting force_new is what makes a changed value replace the resource.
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

framework::Attribute replacingArgument(std::string name, framework::Type type, bool required,
                                       std::string description) {
  framework::Attribute a = attachmentArgument(std::move(name), required, std::move(description));
  a.type = std::move(type);
  return a;
}

framework::Attribute replacingDefault(std::string name, framework::Value default_value,
                                      std::string description) {
  framework::Attribute a = attachmentArgument(std::move(name), false, std::move(description));
  // The type must be read before the next line moves default_value away. Deriving it from the
  // default means the two cannot disagree.
  a.type = default_value.type();
  a.default_value = std::move(default_value);
  return a;
}

framework::Resource identifierOnlyResource(int64_t version, std::string description,
                                           std::vector<framework::Attribute> attributes) {
  framework::Resource r;
  r.schema.version = version;
  r.schema.block.description = std::move(description);
  r.schema.block.attributes = std::move(attributes);
  // The lambda captures nothing, so it depends on no state of the builder. It reads no attributes
  // and returns no diagnostics.
  r.create = [](framework::ResourceData& data, const framework::Meta&) {
    data.SetId(support::NewUuid());
    return framework::Diagnostics{};
  };
  return r;
}

}  // namespace provider
