#include "framework/resource.h"

#include <utility>
#include <vector>

#include "framework/conform.h"
#include "support/goformat.h"

namespace framework {
namespace {

// Sets the value at parts[from..] inside `current`, in place: the contents
// of `current` are copied only where another value shares them. On failure
// `current` is left as it was and the failure text returned.
std::optional<std::string> SetAt(Value& current, const std::vector<std::string_view>& parts, size_t from,
                                 const Value& value, std::string_view key) {
  auto fail = [key](const std::string& why) {
    return "Invalid address to set: " + support::Quote(key) + ": " + why;
  };
  if (!current.is_known()) return fail("it lies inside a null or unknown value");
  std::string_view part = parts[from];
  const Value* child = nullptr;
  size_t index = 0;
  bool is_list = false;
  switch (current.type().kind()) {
    case Type::Kind::Object:
      child = current.get(part);
      if (!child) return fail("no such attribute");
      break;
    case Type::Kind::List:
      if (!AttributePath::ParseIndex(part, current.elements().size(), index)) return fail("no such element");
      child = &current.elements()[index];
      is_list = true;
      break;
    case Type::Kind::Map:
      if (from + 1 != parts.size()) {
        child = current.get(part);
        if (!child) return fail("no such map entry");
      }
      break;
    case Type::Kind::Set:
      return fail("an element of a set cannot be addressed");
    default:
      return fail("a primitive value has no parts");
  }
  auto put = [&](Value member) {
    return is_list ? current.Replace(index, std::move(member)) : current.Replace(part, std::move(member));
  };
  if (from + 1 == parts.size()) {
    const Type& target =
        current.type().kind() == Type::Kind::Object ? child->type() : current.type().element();
    support::Result<Value> conformed = Conform(value, target);
    if (!conformed.ok()) return "setting " + std::string(key) + ": " + conformed.error();
    if (!put(std::move(conformed.value()))) return fail("it cannot be replaced");
    return std::nullopt;
  }
  // Taken out while it changes, so that `current` does not share it and it
  // too can change in place. The member was found above, so it can be put
  // back.
  Value inner = *child;
  if (!put(Value::Null(inner.type()))) return fail("it cannot be replaced");
  std::optional<std::string> failure = SetAt(inner, parts, from + 1, value, key);
  (void)put(std::move(inner));
  return failure;
}

bool IsEmptyOrNull(const Value& v) {
  if (v.is_null()) return true;
  if (!v.is_known()) return false;
  switch (v.type().kind()) {
    case Type::Kind::List:
    case Type::Kind::Set:
      return v.elements().empty();
    case Type::Kind::Map:
      return v.entries().empty();
    default:
      return false;
  }
}

}  // namespace

Value Lookup(const Value& root, std::string_view key) {
  if (key.empty()) return root;
  std::vector<std::string_view> parts = AttributePath::Segments(key);
  const Value* current = &root;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view rest = key.substr(static_cast<size_t>(parts[i].data() - key.data()));
    if (current->is_unknown()) {
      // Not known yet, but the type may still tell what it will be.
      Type t;
      if (AttributePath::Parse(rest, current->type(), &t)) return Value::Unknown(t);
      return Value();
    }
    if (!current->is_known()) return Value();
    switch (current->type().kind()) {
      case Type::Kind::Object:
        current = current->get(parts[i]);
        break;
      case Type::Kind::Map: {
        // A map key may itself hold dots: prefer the whole remainder.
        if (i + 1 < parts.size()) {
          if (const Value* whole = current->get(rest)) return *whole;
        }
        current = current->get(parts[i]);
        break;
      }
      case Type::Kind::List:
      case Type::Kind::Set: {
        size_t index;
        if (!AttributePath::ParseIndex(parts[i], current->elements().size(), index)) return Value();
        current = &current->elements()[index];
        break;
      }
      default:
        return Value();
    }
    if (!current) return Value();
  }
  return *current;
}

ResourceData::ResourceData(const Block& block, Value values, Value raw_config, Value raw_plan)
    : block_(&block),
      values_(std::move(values)),
      raw_config_(std::move(raw_config)),
      raw_plan_(std::move(raw_plan)) {}

Value ResourceData::Get(std::string_view key) const { return Lookup(values_, key); }

std::string ResourceData::GetString(std::string_view key) const {
  Value v = Get(key);
  return v.is_known() && v.type().kind() == Type::Kind::String ? std::string(v.as_string()) : std::string();
}

int64_t ResourceData::GetInt(std::string_view key) const { return Get(key).as_int(); }

bool ResourceData::GetBool(std::string_view key) const { return Get(key).as_bool(); }

std::optional<std::string> ResourceData::Set(std::string_view key, const Value& value) {
  if (key.empty()) return "Invalid address to set: \"\"";
  return SetAt(values_, AttributePath::Segments(key), 0, value, key);
}

void ResourceData::SetId(std::string id) {
  if (!values_.is_known()) values_ = Value::Object(ImpliedType(WithId(*block_)), {});
  if (values_.get("id")) {
    // A string into the string attribute found: nothing to fail.
    (void)Set("id", Value::String(std::move(id)));
    return;
  }
  // A block without the framework's "id": add it, as the served schema has it.
  std::map<std::string, Value> entries = values_.entries();
  entries.insert_or_assign("id", Value::String(std::move(id)));
  values_ = Value::Object(std::move(entries));
}

std::string ResourceData::Id() const { return GetString("id"); }

bool ResourceData::HasId() const { return !Id().empty(); }

Value ResourceDiff::Get(std::string_view key) const { return Lookup(planned_, key); }

bool ResourceDiff::HasChange(std::string_view key) const {
  Value planned = Lookup(planned_, key);
  Value prior = Lookup(prior_, key);
  // As provider code reads values, null and an empty collection are alike.
  if (IsEmptyOrNull(planned) && IsEmptyOrNull(prior)) return false;
  if (planned.is_unknown() || prior.is_unknown()) return true;
  if (planned.type() != prior.type() && !planned.is_null() && !prior.is_null()) return true;
  return Compare(planned, prior) != 0 || planned.is_null() != prior.is_null();
}

}  // namespace framework
