/*
 * Converts a value to a schema type by walking the two together. Conformer::Run settles nulls,
 * unknowns, exact matches and primitives itself, and passes containers to the helpers inherited
 * from TypedWalk. A failure comes back as an empty optional while its text stays in the Conformer,
 * where Conform picks it up.
 */
#include "framework/conform.h"

#include <optional>
#include <utility>
#include <vector>

#include "framework/number_text.h"
#include "framework/typed_walk.h"
#include "support/goformat.h"

namespace framework {

namespace {

using namespace internal;

class Conformer : public TypedWalk<Conformer> {
 public:
  std::optional<Value> Run(const Value& v, const Type& t) {
    // The order of these tests matters: a Dynamic target keeps the value's own type, even for
    // null, while other targets retype null and unknown. The code below can then read contents
    // without checking for either.
    if (t.kind() == Type::Kind::Dynamic) return v;
    if (v.is_null()) return Value::Null(t);
    if (v.is_unknown()) return Value::Unknown(t);
    if (v.type() == t) return v;
    Type::Kind from = v.type().kind();
    switch (t.kind()) {
      case Type::Kind::Bool:
        if (from == Type::Kind::Bool) return v;
        // Only these exact spellings convert; "True" or "1" fails.
        if (from == Type::Kind::String && (v.as_string() == "true" || v.as_string() == "false")) {
          return Value::Bool(v.as_string() == "true");
        }
        return Fail(Required(t));
      case Type::Kind::Number:
        if (from == Type::Kind::Number) return v;
        if (from == Type::Kind::String) {
          int64_t i = 0;
          if (auto err = ParseDecimal(v.as_string(), i)) return Fail(*err);
          return Value::Int(i);
        }
        return Fail(Required(t));
      case Type::Kind::String:
        if (from == Type::Kind::String) return v;
        if (from == Type::Kind::Number) return Value::String(std::to_string(v.as_int()));
        if (from == Type::Kind::Bool) return Value::String(v.as_bool() ? "true" : "false");
        return Fail(Required(t));
      case Type::Kind::List:
      case Type::Kind::Set: {
        if (from != Type::Kind::List && from != Type::Kind::Set) return Fail(Required(t));
        const std::vector<Value>& elements = v.elements();
        return Sequence(t, elements.size(), [&elements](size_t i) -> const Value& { return elements[i]; });
      }
      case Type::Kind::Map:
        if (from != Type::Kind::Map && from != Type::Kind::Object) return Fail(Required(t));
        return Entries(t, v.entries());
      case Type::Kind::Object: {
        if (from != Type::Kind::Object && from != Type::Kind::Map) return Fail(Required(t));
        // Attributes is given only a lookup by name, so keys the type lacks must be rejected here,
        // or they would vanish silently.
        for (const auto& [k, e] : v.entries()) {
          if (!t.attributes().count(k)) return Fail("unsupported attribute " + support::Quote(k));
        }
        return Attributes(t, [&v](const std::string& name) { return v.get(name); });
      }
      case Type::Kind::Dynamic:
        return v;
    }
    return Fail(Required(t));
  }
};

}  // namespace

support::Result<Value> Conform(const Value& v, const Type& type) {
  Conformer c;
  auto out = c.Run(v, type);
  if (!out) return support::Result<Value>::Error(c.error());
  return std::move(*out);
}

}  // namespace framework
