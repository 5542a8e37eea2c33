/*
 * Turns the serving layer's records into framework values and diagnostics, and back again. The
 * decoding entry points share one failure pattern: the decoder fills in a fault and an error text,
 * one diagnostic is appended to the caller's list, and false is returned. Only configurations get
 * the extra step that ties an unfit number to its attribute. Nothing here keeps state between
 * calls.
 */
#include "framework/wire.h"

#include <optional>
#include <utility>

#include "framework/json_state.h"
#include "framework/msgpack.h"
#include "support/goformat.h"

namespace framework {

size_t Bytes(const plugin::DynamicValue& v) { return v.msgpack.size() + v.json.size(); }

plugin::ServerCapabilities Capabilities() {
  plugin::ServerCapabilities c;
  // Delete does nothing, so Terraform need not ask us to plan it.
  c.plan_destroy = false;
  // While this is false, Terraform may not skip the schema call, even when it already has the
  // schema cached.
  c.get_provider_schema_optional = false;
  c.move_resource_state = false;
  return c;
}

plugin::AttributePath ToProtocol(const AttributePath& path) {
  plugin::AttributePath out;
  out.reserve(path.steps().size());
  for (const AttributePath::Step& s : path.steps()) {
    plugin::PathStep p;
    // Attribute names and map keys both travel in `name`, so `kind` alone tells them apart;
    // `index` is set for list positions only.
    switch (s.kind) {
      case AttributePath::Step::Kind::Attribute:
        p.kind = plugin::PathStep::Kind::AttributeName;
        p.name = s.name;
        break;
      case AttributePath::Step::Kind::Index:
        p.kind = plugin::PathStep::Kind::ElementKeyInt;
        p.index = s.index;
        break;
      case AttributePath::Step::Kind::Key:
        p.kind = plugin::PathStep::Kind::ElementKeyString;
        p.name = s.name;
        break;
    }
    out.push_back(std::move(p));
  }
  return out;
}

plugin::Diagnostics ToProtocol(const Diagnostics& diags) {
  plugin::Diagnostics out;
  out.reserve(diags.size());
  for (const Diagnostic& d : diags) {
    plugin::Diagnostic p;
    // Every severity other than Error goes out as a warning.
    p.severity = d.severity == Severity::Error ? plugin::Diagnostic::Severity::Error
                                               : plugin::Diagnostic::Severity::Warning;
    // Terraform prints an empty summary as an empty line.
    p.summary =
        d.summary.empty()
            ? "Empty summary: this is always a bug in the provider and should be reported to its developers"
            : d.summary;
    p.detail = d.detail;
    p.attribute = ToProtocol(d.path);
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// A number that no integer attribute holds is the user's value, not a fault
// of the wire: it is reported on its attribute, as validation reports a
// value of the wrong type. The detail names the innermost attribute by its
// dotted key; the path stops at a set, which a path cannot point into.
std::optional<Diagnostic> PlacedNumberFault(const DecodeFault& fault, const Type& type) {
  if (fault.kind != DecodeFault::Kind::Number) return std::nullopt;
  AttributePath path, walked, attribute;
  // `t` follows the path down through the type, so each step is read against the type it steps
  // into.
  const Type* t = &type;
  bool in_set = false;
  for (const AttributePath::Step& s : fault.path.steps()) {
    walked.Push(s);
    // Tested before `t` moves on, so the step into a set's element is already left out of `path`.
    // For attribute `rules`, a set of objects with a number `port`, `path` ends at `rules` while
    // `attribute` runs on to `port`.
    in_set = in_set || t->kind() == Type::Kind::Set;
    if (s.kind == AttributePath::Step::Kind::Attribute) {
      attribute = walked;
      auto it = t->attributes().find(s.name);
      // A path that doesn't fit the type can't be placed; the caller then reports the whole value
      // as malformed.
      if (it == t->attributes().end()) return std::nullopt;
      t = &it->second;
    } else {
      t = &t->element();
    }
    if (!in_set) path.Push(s);
  }
  // Without an attribute on the way there is no key to name, so this too falls back to the general
  // error.
  if (attribute.empty()) return std::nullopt;
  return ErrorDiagnostic("Incorrect attribute value type",
                         "Inappropriate value for attribute " + support::Quote(attribute.DottedKey()) + ": " +
                             fault.reason + ".",
                         std::move(path));
}

Diagnostic Unreadable(const DecodeFault& fault, const std::string& error, const Type& type,
                      std::string_view what, bool configuration) {
  if (configuration) {
    if (std::optional<Diagnostic> placed = PlacedNumberFault(fault, type)) return std::move(*placed);
  }
  return ErrorDiagnostic("Malformed " + std::string(what),
                         "The " + std::string(what) + " that Terraform sent cannot be read: " + error);
}

// On failure `out` keeps what it held, and exactly one diagnostic is added.
bool Decode(const plugin::DynamicValue& in, const Type& type, std::string_view what, bool configuration,
            Value& out, Diagnostics& diags) {
  if (in.is_null()) {
    out = Value::Null(type);
    return true;
  }
  DecodeFault fault;
  // Msgpack wins when both encodings are filled; JSON is read only when there is no msgpack.
  support::Result<Value> r =
      in.msgpack.empty() ? DecodeJsonState(in.json, type, &fault) : DecodeMsgpack(in.msgpack, type, &fault);
  if (r.ok()) {
    out = std::move(r.value());
    return true;
  }
  diags.push_back(Unreadable(fault, r.error(), type, what, configuration));
  return false;
}

}  // namespace

bool DecodeValue(const plugin::DynamicValue& in, const Type& type, std::string_view what, Value& out,
                 Diagnostics& diags) {
  return Decode(in, type, what, false, out, diags);
}

bool DecodeConfig(const plugin::DynamicValue& in, const Type& type, std::string_view what, Value& out,
                  Diagnostics& diags) {
  return Decode(in, type, what, true, out, diags);
}

bool CheckValue(const plugin::DynamicValue& in, const Type& type, std::string_view what, Diagnostics& diags) {
  // JSON has no check-only route here: it is decoded in full and the result dropped, which also
  // covers an absent value.
  if (in.msgpack.empty()) {
    Value ignored;
    return DecodeValue(in, type, what, ignored, diags);
  }
  DecodeFault fault;
  support::Error error = CheckMsgpack(in.msgpack, type, &fault);
  if (!error) return true;
  // Passing false for `configuration` keeps the wording the same as DecodeValue's, even for a
  // number fault.
  diags.push_back(Unreadable(fault, *error, type, what, false));
  return false;
}

bool DecodeStoredState(std::string_view json, const Type& type, Value& out, Diagnostics& diags) {
  support::Result<Value> decoded = DecodeJsonState(json, type);
  if (!decoded.ok()) {
    diags.push_back(ErrorDiagnostic("Malformed stored state",
                                    "The stored state of this resource cannot be read: " + decoded.error()));
    return false;
  }
  out = std::move(decoded.value());
  return true;
}

// The local takes over the buffers and frees them on return, so call this only once nothing reads
// the bytes any more.
void Release(plugin::DynamicValue& v) {
  // Taken, not assigned: an assigned empty string keeps its buffer.
  const plugin::DynamicValue gone = std::move(v);
}

// Only msgpack is filled, the encoding that Decode and CheckValue look for first.
plugin::DynamicValue EncodeValue(const Value& v) {
  plugin::DynamicValue out;
  out.msgpack = EncodeMsgpack(v);
  return out;
}

}  // namespace framework
