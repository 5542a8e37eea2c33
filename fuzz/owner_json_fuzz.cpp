// The owner's groups and roles as the provisioner writes them into the
// environment, read through the data source: whatever the text, the read
// answers, and it gives exactly what the Go-style decoder gives, its error
// included (the decoder itself is checked against a JSON library by
// gojson_fuzz).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/gojson.h"

namespace {

using framework::Value;

// The reference stays valid because ServedTypes keeps its list in a static. A missing name aborts,
// as there would be nothing to test.
const fuzz::ServedType& Owner() {
  for (const auto& t : fuzz::ServedTypes()) {
    if (t.name == "quern_workspace_owner") return t;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The low bit of the first byte picks the variable, so 0x31 tests roles and 0x30 tests groups;
  // the remaining bytes are the text.
  const bool roles = data[0] & 1;
  // Cut at the first NUL, as setenv would cut it through c_str(). Otherwise the direct decode
  // below would see more text than the data source can.
  const std::string text = fuzz::EnvText(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const char* variable = roles ? "QUERN_WORKSPACE_OWNER_RBAC_ROLES" : "QUERN_WORKSPACE_OWNER_GROUPS";
  // The environment outlives one call, so both variables are cleared first; a value left by an
  // earlier input could otherwise make this read fail or change its result.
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

  namespace gojson = support::gojson;
  // Both shapes share one form, a row of texts per element: {name, org_id} for a role, a single
  // text for a group.
  std::vector<std::vector<std::string>> items;
  std::string error;
  if (roles) {
    auto decoded =
        gojson::DecodeStructs(text, gojson::Input::kFirstValue, "provider.Role", {"name", "org_id"});
    if (decoded.ok()) {
      items = decoded.value();
    } else {
      error = decoded.error();
    }
  } else {
    auto decoded = gojson::DecodeStrings(text, gojson::Input::kFirstValue);
    if (decoded.ok()) {
      for (const std::string& s : decoded.value()) items.push_back({s});
    } else {
      error = decoded.error();
    }
  }
  // An empty `error` stands for success, so this also trips if the decoder fails without a
  // message.
  fuzz::Require(failed == !error.empty(), "fails exactly when the decoder fails");
  if (failed) {
    fuzz::Require(answer.diagnostics.size() == 1, "one error");
    fuzz::Require(answer.diagnostics[0].summary ==
                      (roles ? "invalid user rbac roles: " : "invalid user groups: ") + error,
                  "the error names what it read and says why");
    // CheckAnswer returns a null value beside an error, so there is no list to compare.
    return 0;
  }
  const Value* list = state.get(roles ? "rbac_roles" : "groups");
  fuzz::Require(list != nullptr, "the list is set");
  // Sizes are compared first because the loop indexes both lists by the same `i`.
  fuzz::Require(list->elements().size() == items.size(), "one item per element");
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& item = list->elements()[i];
    if (roles) {
      // The pointer from get is tested before use, so an absent attribute fails the check instead
      // of crashing.
      fuzz::Require(item.get("name") && item.get("name")->as_string() == items[i][0], "role name");
      fuzz::Require(item.get("org_id") && item.get("org_id")->as_string() == items[i][1], "role org");
    } else {
      fuzz::Require(item.as_string() == items[i][0], "group text");
    }
  }
  return 0;
}
