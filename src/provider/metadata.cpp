// quern_metadata: key and value items, an icon, a daily cost and a hide flag
// that the dashboard shows beside another resource of the template.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/typed_reader.h"
#include "provider/definitions.h"
#include "provider/helpers/validate_url.h"
#include "provider/provider.h"
#include "support/goformat.h"
#include "support/result.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;

// Returns the first failure, or nullopt when the known keys are distinct. Keys "a", unknown, "a"
// already fail at plan time, because the unknown one is passed over and the other two still meet.
std::optional<std::string> checkItemKeys(const Value& items) {
  // A dynamic block not yet known is checked when it is.
  if (items.is_unknown()) return std::nullopt;
  framework::TypedReader guard(framework::TypedReader::Wording::Assertion);
  // The guard keeps the text of its own failure, so a failed test only has to return
  // guard.error(). The elements are walked only after this test has passed.
  if (!guard.IsKnown(items, Type::Kind::List, "items")) return guard.error();
  std::set<std::string> keys;
  for (const Value& item : items.elements()) {
    if (!guard.IsKnown(item, Type::Kind::Object, "item")) return guard.error();
    const Value key = framework::TypedReader::Field(item, "key");
    // Is, rather than the IsKnown used above, lets a key of the right type but unknown value get
    // past the type test to the skip below.
    if (!guard.Is(key, Type::Kind::String, "items 'key' attribute")) return guard.error();
    if (!key.is_known()) continue;  // decided at apply
    // emplace reports false in second when the key is already in the set. The comparison is exact,
    // so "Name" and "name" are two different keys.
    if (!keys.emplace(key.as_string()).second) {
      return "duplicate resource metadata key " + support::Quote(key.as_string());
    }
  }
  return std::nullopt;
}

// Runs at plan time, so a duplicate key is reported before anything is created. Creation itself
// does not compare keys again.
framework::Diagnostics checkMetadataPlan(const framework::ResourceDiff& diff, const framework::Meta&) {
  // Without a change to the items there is nothing new to compare.
  if (!diff.HasChange("item")) return {};
  if (std::optional<std::string> failure = checkItemKeys(diff.Get("item")))
    return errorAsDiagnostics(*failure);
  return {};
}

// A member of a known planned object that must be there and not unknown;
// the failure says where the walk stopped.
support::Result<Value> member(const Value& parent, const std::string& name, const std::string& where) {
  // Absent and unknown members fail, but a null one is returned as a success. Callers have to
  // decide what null means: rebuildItems refuses it for the list and keeps it for the fields of an
  // item.
  const Value* v = parent.get(name);
  if (!v) return support::Result<Value>::Error(where + "." + name + ": no such attribute");
  if (v->is_unknown()) return support::Result<Value>::Error(where + "." + name + ": value is unknown");
  return *v;
}

// The planned items with is_null filled in. Texts and flags are kept as
// planned, null included: Terraform holds apply to the planned values, and
// is_null is what tells an absent value from an empty one afterwards.
support::Result<Value> rebuildItems(const Value& raw_plan) {
  using R = support::Result<Value>;
  // is_known is false for both null and unknown, so the message needs the second test to tell
  // which it was.
  if (!raw_plan.is_known())
    return R::Error(raw_plan.is_null() ? "plan: value is null" : "plan: value is unknown");
  R items = member(raw_plan, "item", "plan");
  if (!items.ok()) return items;
  // member lets null through, so it is refused here, before the type and the elements are looked
  // at.
  if (items.value().is_null()) return R::Error("plan.item: value is null");
  if (items.value().type().kind() != Type::Kind::List) return R::Error("plan.item: value is not a list");
  std::vector<Value> rebuilt;
  rebuilt.reserve(items.value().elements().size());
  for (size_t i = 0; i < items.value().elements().size(); ++i) {
    // This is a reference into the list that items owns, so items must stay unchanged until the
    // loop is done.
    const Value& item = items.value().elements()[i];
    // The index counts from 0 and leads the failure text: an unknown value in the second item
    // reads "item.1.value: value is unknown".
    const std::string where = "item." + std::to_string(i);
    if (!item.is_known())
      return R::Error(where + (item.is_null() ? ": value is null" : ": value is unknown"));
    std::map<std::string, Value> record;
    // is_null is left out on purpose: it is computed, so the plan may still hold it as unknown,
    // and member would refuse that.
    for (const char* name : {"key", "value", "sensitive"}) {
      R v = member(item, name, where);
      if (!v.ok()) return v;
      record.emplace(name, std::move(v.value()));
    }
    // The loop above has either stored "value" or returned, so the lookup finds a real entry and
    // does not insert an empty one. A value left out gives is_null true; a value of "" gives
    // false.
    record.emplace("is_null", Value::Bool(record["value"].is_null()));
    rebuilt.push_back(Value::Object(std::move(record)));
  }
  return Value::List(Type(), std::move(rebuilt));
}

framework::Diagnostics createMetadata(framework::ResourceData& data, const framework::Meta&) {
  // The identifier comes first so that a failed create still hands back the object.
  data.SetId(support::NewUuid());
  // The whole list is rebuilt before anything is stored, so a bad item leaves "item" as it was.
  // The raw plan is the source because the is_null flag depends on null and empty text staying
  // apart.
  support::Result<Value> items = rebuildItems(data.RawPlan());
  if (!items.ok()) {
    // Despite its wording this is an ordinary returned diagnostic and the process goes on. The
    // reason is written in the form GoSyntax gives a string.
    return errorAsDiagnostics("panic while handling quern_metadata: " +
                              framework::GoSyntax(Value::String(items.error())));
  }
  if (std::optional<std::string> failure = data.Set("item", items.value()))
    return errorAsDiagnostics(*failure);
  return {};
}

}  // namespace

// Of what is declared here, the code above handles only the item blocks; resource_id, hide, icon
// and daily_cost are declared and described, with the icon also checked by URLValidator.
framework::Resource metadataResource() {
  constexpr auto kRequired = framework::Presence::Required;
  constexpr auto kOptional = framework::Presence::Optional;
  // Built apart and moved into the outer block further down, so it must not be used after that.
  // Its is_null attribute is computed, and rebuildItems is what fills it.
  framework::Block item{
      .attributes = {
          {.name = "key",
           .type = Type::String(),
           .presence = kRequired,
           .description = "Key of the item, unique within the resource."},
          {.name = "value",
           .type = Type::String(),
           .presence = kOptional,
           .description = "Value of the item, in basic Markdown (links included)."},
          {.name = "sensitive",
           .type = Type::Bool(),
           .presence = kOptional,
           .description =
               "Hide the value from view by default; the platform's interfaces still return it, so "
               "it protects no secret.",
           .default_value = Value::Bool(false)},
          {.name = "is_null",
           .type = Type::Bool(),
           .presence = framework::Presence::Computed,
           .description = "Whether the planned value was null (not written), as opposed to empty."},
      }};
  framework::Block b{
      .description = "Attaches metadata items, an icon, a daily cost and a hide flag to another resource.",
      .attributes =
          {
              {.name = "resource_id",
               .type = Type::String(),
               .presence = kRequired,
               .description = "The id of the resource the metadata belongs to."},
              {.name = "hide",
               .type = Type::Bool(),
               .presence = kOptional,
               .description = "Hide the resource from the user interface."},
              {.name = "icon",
               .type = Type::String(),
               .presence = kOptional,
               .description =
                   "Address of an icon for the dashboard; built-in icons are served under \"/icon/\".",
               .validator = helpers::URLValidator()},
              {.name = "daily_cost",
               .type = Type::Number(),
               .presence = kOptional,
               .description =
                   "Cost of the resource per 24 hours, in the smallest unit of the currency (cents for "
                   "US dollars)."},
          },
      .blocks = {{.name = "item",
                  .nesting = framework::NestedBlock::Nesting::List,
                  .description = "One metadata item, shown in declaration order.",
                  .block = std::move(item)}}};
  // read and delete stay empty: they change nothing
  return {.schema = {.version = 1, .block = std::move(b)},
          .create = createMetadata,
          .plan_check = checkMetadataPlan};
}

}  // namespace provider
