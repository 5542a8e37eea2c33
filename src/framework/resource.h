// What a data source or resource is: a schema plus a few functions. The
// framework hands each function a resource record.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/diagnostics.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace framework {

// The configured value that the provider's configure function returns; handed
// unchanged to every function. Empty before configuration.
using Meta = std::any;

// The record of one object. Keys are dotted attribute keys ("name",
// "validation.0.min", "prebuilds.0.scheduling"); a key that does not resolve
// reads as null.
class ResourceData {
 public:
  // `values`: planned values on create, stored state on read, configuration
  // with defaults applied on a data-source read or configure.
  ResourceData(const Block& block, Value values, Value raw_config, Value raw_plan);

  // The value at the key as it is: typed null, unknown (on create, every
  // computed attribute not yet set, and configured values that were unknown
  // at plan time are known by then) or known. A key below an unknown value
  // reads as unknown of the type found there. Block collections are never
  // null: a block not written is an empty list or set.
  Value Get(std::string_view key) const;
  // Zero values ("", 0, false) for null or unknown.
  std::string GetString(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  bool GetBool(std::string_view key) const;

  // The configuration as written: an attribute not written is null there,
  // no default applied. The plan as Terraform sent it to apply: defaults
  // filled in, values decided at apply unknown, an attribute neither written
  // nor defaulted null; unlike the record, it does not change when create
  // sets values. Both are null where there is none (read, delete; RawPlan
  // on a data-source read or configure).
  const Value& RawConfig() const { return raw_config_; }
  const Value& RawPlan() const { return raw_plan_; }

  // Sets an attribute or block by dotted key ("token", "item",
  // "validation.0.min_disabled"; not inside a set element). Values built in
  // code are conformed to the schema type: a list of blocks may be given as
  // Value::List(Type(), {Value::Object({...}), ...}) or, for a set block,
  // Value::Set(...); attributes left out of an element become null (not
  // their defaults). Returns the failure text when the key or value does not
  // fit the schema. Unknowns still left after create become null.
  std::optional<std::string> Set(std::string_view key, const Value& value);

  void SetId(std::string id);
  std::string Id() const;
  bool HasId() const;

  // The whole object, "id" included.
  const Value& values() const { return values_; }

 private:
  const Block* block_;
  Value values_;
  Value raw_config_;
  Value raw_plan_;
};

// The planned change handed to a plan-time check.
class ResourceDiff {
 public:
  ResourceDiff(Value planned, Value prior) : planned_(std::move(planned)), prior_(std::move(prior)) {}
  // Planned value by dotted key (null when it does not resolve).
  Value Get(std::string_view key) const;
  // Whether the planned value at the key differs from the prior state; on
  // create every attribute that is not null differs.
  bool HasChange(std::string_view key) const;

 private:
  Value planned_;
  Value prior_;
};

using CrudFunc = std::function<Diagnostics(ResourceData& data, const Meta& meta)>;
// Diagnostics of the planned change; an error fails the plan.
using PlanCheckFunc = std::function<Diagnostics(const ResourceDiff& diff, const Meta& meta)>;

struct Resource {
  Schema schema = {};
  CrudFunc create = {};
  CrudFunc read = {};    // empty: read keeps the state unchanged
  CrudFunc remove = {};  // empty: delete does nothing
  PlanCheckFunc plan_check = {};
};

struct DataSource {
  Schema schema = {};
  CrudFunc read = {};
};

struct Provider {
  Schema schema = {};  // no "id" is added to the provider's own schema
  std::function<std::pair<Meta, Diagnostics>(const ResourceData& config)> configure = {};
  std::map<std::string, DataSource> data_sources = {};
  std::map<std::string, Resource> resources = {};
};

// Value-reading helpers shared by many functions.
// Dotted-key lookup inside a value; null of Dynamic type when it does not resolve.
Value Lookup(const Value& root, std::string_view key);

}  // namespace framework
