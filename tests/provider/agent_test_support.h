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

#include "framework/lifecycle.h"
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

// The one error a plan check returned, without detail or path, or nothing
// when it returned no diagnostic; anything else is reported as a failure.
inline std::optional<std::string> planError(const framework::Diagnostics& diags) {
  if (diags.empty()) return std::nullopt;
  EXPECT_EQ(diags.size(), 1u);
  const framework::Diagnostic& d = diags.front();
  EXPECT_EQ(d.severity, framework::Severity::Error) << d.summary;
  EXPECT_EQ(d.detail, "") << d.summary;
  EXPECT_TRUE(d.path.empty()) << d.summary;
  return d.summary;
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

// The configured value, as the provider's own configure function makes it
// of the record the framework hands it.
inline framework::Meta configured(const std::string& url) {
  const framework::Provider p = New();
  const framework::Value config =
      record(framework::ImpliedType(p.schema.block), {{"url", framework::Value::String(url)}});
  const framework::ResourceData data(p.schema.block, framework::ConfigureRecord(p.schema.block, config),
                                     config, framework::Value());
  auto [meta, diags] = p.configure(data);
  EXPECT_TRUE(diags.empty()) << url << ": " << (diags.empty() ? "" : diags[0].summary);
  return meta;
}

}  // namespace provider::testing_support
