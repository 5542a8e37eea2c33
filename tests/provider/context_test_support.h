// Shared by the tests of the workspace-context data sources: a fixture that
// gives each test an environment without QUERN_ variables (and restores the
// real one afterwards), and a read run on a configuration the way the
// framework runs it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "framework/lifecycle.h"
#include "framework/resource.h"
#include "framework/schema.h"
#include "framework/value.h"
#include "provider/provider.h"

extern char** environ;

namespace provider::testing_support {

class QuernEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = quernVariables();
    clearQuern();
  }
  void TearDown() override {
    clearQuern();
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  static void SetEnv(const std::map<std::string, std::string>& vars) {
    for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static std::map<std::string, std::string> quernVariables() {
    std::map<std::string, std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (entry.rfind("QUERN_", 0) == 0 && eq != std::string::npos)
        out[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return out;
  }
  static void clearQuern() {
    for (const auto& [name, value] : quernVariables()) unsetenv(name.c_str());
  }
  std::map<std::string, std::string> saved_;
};

struct ReadOutcome {
  framework::Diagnostics diagnostics;
  framework::Value values;  // the whole object after the read, "id" included
  std::string id;
};

// Runs the data source's read as the framework does, on a configuration in
// which only `given` is written.
inline ReadOutcome runRead(const framework::DataSource& ds, const framework::Meta& meta,
                           std::map<std::string, framework::Value> given = {}) {
  const framework::Block block = framework::WithId(ds.schema.block);
  const framework::Type type = framework::ImpliedType(block);
  std::map<std::string, framework::Value> attributes;
  for (const auto& [name, attribute_type] : type.attributes()) {
    auto it = given.find(name);
    attributes[name] = it != given.end() ? it->second : framework::Value::Null(attribute_type);
  }
  const framework::Value config =
      framework::WithEmptyBlocks(block, framework::Value::Object(type, std::move(attributes)));
  framework::ResourceData data(block, framework::DataSourceRecord(block, config), config,
                               framework::Value::Null(type));
  ReadOutcome out;
  out.diagnostics = ds.read(data, meta);
  out.values = framework::Finished(block, data.values());
  out.id = data.Id();
  return out;
}

// The configured value that the provider's own configure function makes of
// `url` (unset when empty), as the framework hands it the configuration.
inline framework::Meta configuredMeta(const std::string& url) {
  const framework::Provider p = New();
  const framework::Value config = url.empty()
                                      ? framework::Value::Null(framework::ImpliedType(p.schema.block))
                                      : framework::Value::Object({{"url", framework::Value::String(url)}});
  framework::ResourceData data(p.schema.block, framework::ConfigureRecord(p.schema.block, config), config,
                               framework::Value::Null(framework::ImpliedType(p.schema.block)));
  auto [meta, diagnostics] = p.configure(data);
  EXPECT_TRUE(diagnostics.empty()) << (diagnostics.empty() ? "" : diagnostics.front().summary);
  return meta;
}

inline std::vector<std::string> summaries(const framework::Diagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) out.push_back(d.summary);
  return out;
}

// A failed read reports exactly one error with only a summary.
inline void expectSingleError(const framework::Diagnostics& diagnostics, const std::string& summary) {
  ASSERT_EQ(diagnostics.size(), 1u) << ::testing::PrintToString(summaries(diagnostics));
  EXPECT_EQ(diagnostics[0].severity, framework::Severity::Error);
  EXPECT_EQ(diagnostics[0].summary, summary);
  EXPECT_EQ(diagnostics[0].detail, "");
  EXPECT_TRUE(diagnostics[0].path.empty());
}

inline bool isCanonicalUuid(const std::string& s) {
  static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, pattern);
}

// The read failed with exactly `error`, or it succeeded with these values
// (others unchecked); without an expected "id" the identifier is a fresh UUID.
inline void expectReadOutcome(const ReadOutcome& out, const std::map<std::string, framework::Value>& expected,
                              const std::optional<std::string>& error) {
  if (error) {
    expectSingleError(out.diagnostics, *error);
    return;
  }
  EXPECT_TRUE(out.diagnostics.empty()) << ::testing::PrintToString(summaries(out.diagnostics));
  for (const auto& [key, value] : expected) {
    const framework::Value got = framework::Lookup(out.values, key);
    EXPECT_TRUE(got == value) << key << ": got " << framework::GoSyntax(got) << ", want "
                              << framework::GoSyntax(value);
  }
  if (!expected.count("id")) {
    EXPECT_TRUE(isCanonicalUuid(out.id)) << out.id;
  }
  EXPECT_EQ(framework::Lookup(out.values, "id"), framework::Value::String(out.id));
}

}  // namespace provider::testing_support
