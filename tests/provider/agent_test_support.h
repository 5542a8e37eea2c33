// Small helpers shared by the agent tests: scoped environment variables,
// schema lookups and records built from schema types.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framework/resource.h"
#include "framework/schema.h"
#include "framework/value.h"
#include "provider/provider.h"

namespace provider::testing_support {

// Sets (or with nullptr unsets) a variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline const framework::Attribute& attributeOf(const framework::Block& block, std::string_view name) {
  for (const auto& a : block.attributes) {
    if (a.name == name) return a;
  }
  throw std::out_of_range("no attribute " + std::string(name));
}

inline const framework::NestedBlock& blockOf(const framework::Block& block, std::string_view name) {
  for (const auto& b : block.blocks) {
    if (b.name == name) return b;
  }
  throw std::out_of_range("no block " + std::string(name));
}

// An object of the given type: every attribute null unless given.
inline framework::Value record(const framework::Type& type, std::map<std::string, framework::Value> given) {
  std::map<std::string, framework::Value> attributes;
  for (const auto& [name, attribute_type] : type.attributes()) {
    auto it = given.find(name);
    attributes[name] = it != given.end() ? it->second : framework::Value::Null(attribute_type);
  }
  return framework::Value::Object(type, std::move(attributes));
}

// The configured value, as the provider's own configure function makes it.
inline framework::Meta configured(const std::string& url) {
  const framework::Provider p = New();
  const framework::Value values =
      record(framework::ImpliedType(p.schema.block), {{"url", framework::Value::String(url)}});
  const framework::ResourceData data(p.schema.block, values, values, framework::Value());
  auto [meta, diags] = p.configure(data);
  EXPECT_TRUE(diags.empty()) << url << ": " << (diags.empty() ? "" : diags[0].summary);
  return meta;
}

}  // namespace provider::testing_support
