/*
 * Turns framework values into plain strings, integers, flags and record lists. The scalar reads
 * and Records go through usable, which decides between the value itself and a zero result, while
 * mismatch words a wrong kind in the reader's chosen style. These reads share error_ with Is and
 * IsKnown: once it is set they give up at once, so a caller can read several fields in a row and
 * check error() at the end.
 */
#include "framework/typed_reader.h"

namespace framework {
namespace {

std::string_view goTypeOf(Type::Kind kind) {
  switch (kind) {
    case Type::Kind::String:
      return "string";
    case Type::Kind::Number:
      return "int";
    case Type::Kind::Bool:
      return "bool";
    case Type::Kind::List:
    case Type::Kind::Set:
      return "[]any";
    case Type::Kind::Map:
    case Type::Kind::Object:
      return "map[string]any";
    case Type::Kind::Dynamic:
      break;
  }
  return "any";
}

}  // namespace

void TypedReader::mismatch(const Value& v, Type::Kind kind, std::string_view name,
                           std::string_view expected) {
  if (error_) return;
  const std::string n(name);
  switch (wording_) {
    case Wording::Decode:
      error_ = n + ": unexpected " + GoTypeName(v) + " value " + GoSyntax(v);
      return;
    case Wording::Mapstructure:
      error_ = "'" + n + "' expected type '" + std::string(goTypeOf(kind)) + "', got unconvertible type '" +
               GoTypeName(v) + "', value: '" + GoSyntax(v) + "'";
      return;
    case Wording::Assertion:
      error_ = "unexpected type " + GoTypeName(v) + " for " + n + ", expected " +
               std::string(expected.empty() ? goTypeOf(kind) : expected);
      return;
  }
}

// Null is tested before the kind, so a null of any kind reads as zero without a fault. Unknown
// comes next: such a value is reported as not known even when its kind is wrong too.
bool TypedReader::usable(const Value& v, Type::Kind kind, std::string_view name) {
  if (error_ || v.is_null()) return false;
  if (v.is_unknown()) {
    error_ = wording_ == Wording::Mapstructure ? "'" + std::string(name) + "' is not known"
                                               : std::string(name) + " is not known";
    return false;
  }
  if (v.type().kind() != kind) {
    mismatch(v, kind, name, {});
    return false;
  }
  return true;
}

std::string TypedReader::String(const Value& v, std::string_view name) {
  return usable(v, Type::Kind::String, name) ? std::string(v.as_string()) : std::string();
}

std::string_view TypedReader::StringView(const Value& v, std::string_view name) {
  return usable(v, Type::Kind::String, name) ? v.as_string() : std::string_view();
}

int64_t TypedReader::Int(const Value& v, std::string_view name) {
  return usable(v, Type::Kind::Number, name) ? v.as_int() : 0;
}

bool TypedReader::Bool(const Value& v, std::string_view name) {
  return usable(v, Type::Kind::Bool, name) && v.as_bool();
}

const std::vector<Value>& TypedReader::Records(const Value& v, std::string_view name) {
  // Static because the function returns a reference, which must stay valid when there are no
  // records to give.
  static const std::vector<Value> kNone;
  if (!usable(v, Type::Kind::List, name)) return kNone;
  for (size_t i = 0; i < v.elements().size(); i++) {
    const Value& element = v.elements()[i];
    // A null or unknown element fails here too, and one bad element withholds the whole list. The
    // index joins the name: the third element of "rules" is reported as "rules.2".
    if (!element.is_known() || element.type().kind() != Type::Kind::Object) {
      mismatch(element, Type::Kind::Object, std::string(name) + "." + std::to_string(i), {});
      return kNone;
    }
  }
  return v.elements();
}

bool TypedReader::Is(const Value& v, Type::Kind kind, std::string_view name, std::string_view expected) {
  // After an earlier fault even a value of the right kind gets false, so false alone does not
  // condemn this value.
  if (error_) return false;
  if (v.type().kind() == kind) return true;
  mismatch(v, kind, name, expected);
  return false;
}

bool TypedReader::IsKnown(const Value& v, Type::Kind kind, std::string_view name, std::string_view expected) {
  if (error_) return false;
  if (v.is_known() && v.type().kind() == kind) return true;
  mismatch(v, kind, name, expected);
  return false;
}

Value TypedReader::Field(const Value& record, std::string_view name) {
  const Value* v = record.get(name);
  return v ? *v : Value();
}

}  // namespace framework
