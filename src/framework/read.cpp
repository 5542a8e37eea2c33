#include <utility>

#include "framework/lifecycle.h"
#include "framework/service.h"

namespace framework {
namespace {

const Meta& OrEmpty(const std::shared_ptr<const Meta>& meta) {
  static const Meta kNoMeta;
  return meta ? *meta : kNoMeta;
}

// Computed-only attributes start null on a read from the configuration,
// whatever was written (validation rejects writing them).
Value WithoutComputed(const Block& block, const Value& object) {
  if (!object.is_known()) return object;
  std::map<std::string, Value> entries = object.entries();
  for (const Attribute& a : block.attributes) {
    if (!IsConfigurable(a)) entries.insert_or_assign(a.name, Value::Null(a.type));
  }
  for (const NestedBlock& b : block.blocks) {
    auto it = entries.find(b.name);
    if (it == entries.end() || !it->second.is_known()) continue;
    std::vector<Value> elements;
    for (const Value& e : it->second.elements()) elements.push_back(WithoutComputed(b.block, e));
    const Type& element = it->second.type().element();
    it->second = b.nesting == NestedBlock::Nesting::Set ? Value::Set(element, std::move(elements))
                                                        : Value::List(element, std::move(elements));
  }
  return Value::Object(object.type(), std::move(entries));
}

}  // namespace

plugin::ReadResourceResponse Service::ReadResource(const plugin::ReadResourceRequest& req) {
  plugin::ReadResourceResponse out;
  // Terraform replaces the stored private data with what we answer.
  out.private_data = req.private_data;
  Diagnostics diags;
  const ServedType* t = FindResource(req.type_name, diags);
  Value state;
  if (!t || !DecodeValue(req.current_state, t->type, "current state", state, diags)) {
    // Bytes we cannot read are not vouched for as the new state.
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  if (state.is_null() || !t->resource->read) {
    out.new_state = state.is_null() ? EncodeValue(state) : req.current_state;
    return out;
  }
  ResourceData data(t->block, WithEmptyBlocks(t->block, state), Value::Null(t->type), Value::Null(t->type));
  Append(diags, t->resource->read(data, OrEmpty(CurrentMeta())));
  // A failed read answers no state: Terraform keeps the one it has. A read
  // that clears the identifier reports the object gone.
  if (!HasError(diags)) {
    out.new_state = EncodeValue(data.HasId() ? Finished(t->block, data.values()) : Value::Null(t->type));
  }
  out.diagnostics = ToProtocol(diags);
  return out;
}

plugin::ReadDataSourceResponse Service::ReadDataSource(const plugin::ReadDataSourceRequest& req) {
  plugin::ReadDataSourceResponse out;
  Diagnostics diags;
  const ServedType* t = FindDataSource(req.type_name, diags);
  Value config;
  if (!t || !DecodeConfig(req.config, t->type, "data source configuration", config, diags)) {
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  Value object = config.is_null() ? Value::Object(t->type, {}) : WithEmptyBlocks(t->block, config);
  Value values = WithoutComputed(t->block, WithStaticDefaults(t->block, WithEnvDefaults(t->block, object)));
  ResourceData data(t->block, std::move(values), config, Value::Null(t->type));
  if (t->data_source->read) Append(diags, t->data_source->read(data, OrEmpty(CurrentMeta())));
  // A failed read yields no result at all.
  if (!HasError(diags)) out.state = EncodeValue(Finished(t->block, data.values()));
  out.diagnostics = ToProtocol(diags);
  return out;
}

}  // namespace framework
