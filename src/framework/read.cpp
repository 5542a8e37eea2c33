#include <algorithm>
#include <utility>

#include "framework/lifecycle.h"
#include "framework/service.h"
#include "framework/wire.h"

namespace framework {
namespace {

const Meta& OrEmpty(const std::shared_ptr<const Meta>& meta) {
  static const Meta kNoMeta;
  return meta ? *meta : kNoMeta;
}

// Whether the block or a block inside it has computed-only attributes.
bool HasComputedOnly(const Block& block) {
  return std::any_of(block.attributes.begin(), block.attributes.end(),
                     [](const Attribute& a) { return !IsConfigurable(a); }) ||
         std::any_of(block.blocks.begin(), block.blocks.end(),
                     [](const NestedBlock& b) { return HasComputedOnly(b.block); });
}

// Computed-only attributes start null on a read from the configuration,
// whatever was written (validation rejects writing them). Blocks without
// any are kept as they are, shared: they may be large.
Value WithoutComputed(const Block& block, const Value& object) {
  if (!object.is_known()) return object;
  Value out = object;
  for (const Attribute& a : block.attributes) {
    const Value* v = out.get(a.name);
    // Replacing a member just found cannot fail.
    if (!IsConfigurable(a) && v && !v->is_null()) (void)out.Replace(a.name, Value::Null(a.type));
  }
  for (const NestedBlock& b : block.blocks) {
    const Value* v = out.get(b.name);
    if (!v || !v->is_known() || !HasComputedOnly(b.block)) continue;
    std::vector<Value> elements;
    elements.reserve(v->elements().size());
    for (const Value& e : v->elements()) elements.push_back(WithoutComputed(b.block, e));
    const Type& element = v->type().element();
    (void)out.Replace(b.name, b.nesting == NestedBlock::Nesting::Set
                                  ? Value::Set(element, std::move(elements))
                                  : Value::List(element, std::move(elements)));
  }
  return out;
}

}  // namespace

plugin::ReadResourceResponse Service::ReadResource(plugin::ReadResourceRequest req) {
  ReturnsMemory returns(Bytes(req.current_state));
  plugin::ReadResourceResponse out;
  // Terraform replaces the stored private data with what we answer.
  out.private_data = std::move(req.private_data);
  Diagnostics diags;
  const ServedType* t = FindResource(req.type_name, diags);
  if (t && !t->resource->read) {
    // Nothing to refresh: the state goes back as it came, once it is known
    // to be one. A large state is not built only to be encoded again.
    if (!CheckValue(req.current_state, t->type, "current state", diags)) {
      out.diagnostics = ToProtocol(diags);
      return out;
    }
    out.new_state =
        req.current_state.empty() ? EncodeValue(Value::Null(t->type)) : std::move(req.current_state);
    return out;
  }
  Value state;
  if (!t || !DecodeValue(req.current_state, t->type, "current state", state, diags)) {
    // Bytes we cannot read are not vouched for as the new state.
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  if (state.is_null()) {
    out.new_state = EncodeValue(state);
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

plugin::ReadDataSourceResponse Service::ReadDataSource(plugin::ReadDataSourceRequest req) {
  ReturnsMemory returns(Bytes(req.config));
  plugin::ReadDataSourceResponse out;
  Diagnostics diags;
  const ServedType* t = FindDataSource(req.type_name, diags);
  Value config;
  const bool decoded = t && DecodeConfig(req.config, t->type, "data source configuration", config, diags);
  Release(req.config);
  if (!decoded) {
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  ResourceData data(t->block, DataSourceRecord(t->block, config), config, Value::Null(t->type));
  if (t->data_source->read) Append(diags, t->data_source->read(data, OrEmpty(CurrentMeta())));
  // A failed read yields no result at all.
  if (!HasError(diags)) out.state = EncodeValue(Finished(t->block, data.values()));
  out.diagnostics = ToProtocol(diags);
  return out;
}

Value DataSourceRecord(const Block& block, const Value& config) {
  return WithoutComputed(block, ConfigureRecord(block, config));
}

}  // namespace framework
