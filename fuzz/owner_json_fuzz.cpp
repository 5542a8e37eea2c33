// The owner's groups and roles as the provisioner writes them into the
// environment, read through the data source: whatever the text, the read
// answers; where the text is plain JSON of the expected shape, the read
// gives exactly what a JSON library reads from it, and where the shape is
// wrong, it fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using framework::Value;

const fuzz::ServedType& Owner() {
  for (const auto& t : fuzz::ServedTypes()) {
    if (t.name == "quern_workspace_owner") return t;
  }
  std::abort();
}

// What the read gives for the text by a reference reader, when the text is
// one well-formed JSON value; empty when the reference cannot tell.
struct Expected {
  bool known = false;
  bool fails = false;
  std::vector<std::vector<std::string>> items;  // one per element: the group, or the role's name and org_id
};

std::optional<nlohmann::json> Parse(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Expected Reference(bool roles, const std::string& text) {
  Expected e;
  const auto json = Parse(text);
  if (!json) return e;
  e.known = true;
  if (json->is_null()) return e;
  if (!json->is_array()) {
    e.fails = true;
    return e;
  }
  for (const auto& item : *json) {
    if (!roles) {
      if (item.is_string()) {
        e.items.push_back({item.get<std::string>()});
      } else if (item.is_null()) {
        e.items.push_back({""});
      } else {
        e.fails = true;
      }
      continue;
    }
    std::vector<std::string> role{"", ""};
    if (item.is_object()) {
      for (const auto& [key, member] : item.items()) {
        const int field = key == "name" ? 0 : key == "org_id" ? 1 : -1;
        if (field < 0) continue;
        if (member.is_string()) {
          role[field] = member.get<std::string>();
        } else if (member.is_null()) {
          // The library keeps only the last of repeated keys; a null there
          // may hide an earlier string that the read keeps.
          e.known = false;
        } else {
          e.fails = true;
        }
      }
    } else if (!item.is_null()) {
      e.fails = true;
    }
    e.items.push_back(role);
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool roles = data[0] & 1;
  const std::string text = fuzz::EnvText(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const char* variable = roles ? "QUERN_WORKSPACE_OWNER_RBAC_ROLES" : "QUERN_WORKSPACE_OWNER_GROUPS";
  unsetenv("QUERN_WORKSPACE_OWNER_RBAC_ROLES");
  unsetenv("QUERN_WORKSPACE_OWNER_GROUPS");
  setenv(variable, text.c_str(), 1);

  const fuzz::ServedType& t = Owner();
  plugin::ReadDataSourceRequest req;
  req.type_name = t.name;
  req.config = fuzz::Msgpack(framework::EncodeMsgpack(Value::Null(t.type)));
  const auto answer = fuzz::ConfiguredService().ReadDataSource(req);
  const Value state = fuzz::CheckAnswer(answer.state, answer.diagnostics, t.type, true);
  const bool failed = fuzz::HasError(answer.diagnostics);
  if (failed) {
    fuzz::Require(answer.diagnostics.size() == 1, "one error");
    const std::string& summary = answer.diagnostics[0].summary;
    fuzz::Require(summary.rfind(roles ? "invalid user rbac roles: " : "invalid user groups: ", 0) == 0,
                  "the error names what it read");
  }

  const Expected expected = Reference(roles, text);
  if (!expected.known) return 0;
  fuzz::Require(failed == expected.fails, "fails exactly when the shape is wrong");
  if (failed) return 0;
  const Value* list = state.get(roles ? "rbac_roles" : "groups");
  fuzz::Require(list != nullptr, "the list is set");
  fuzz::Require(list->elements().size() == expected.items.size(), "one item per element");
  for (size_t i = 0; i < expected.items.size(); ++i) {
    const Value& item = list->elements()[i];
    if (roles) {
      fuzz::Require(item.get("name") && item.get("name")->as_string() == expected.items[i][0], "role name");
      fuzz::Require(item.get("org_id") && item.get("org_id")->as_string() == expected.items[i][1],
                    "role org");
    } else {
      fuzz::Require(item.as_string() == expected.items[i][0], "group text");
    }
  }
  return 0;
}
