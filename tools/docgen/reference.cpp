#include "reference.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "framework/lifecycle.h"

namespace docgen {
namespace {

using framework::Attribute;
using framework::Block;
using framework::NestedBlock;
using framework::Type;

// One entry of a Required, Optional or Read-Only list.
struct Item {
  std::string name;
  const Attribute* attribute = nullptr;
  const NestedBlock* block = nullptr;
};

struct Groups {
  std::vector<Item> required, optional, read_only;
};

// A nested section still to be written: a block, or an attribute whose
// elements are objects.
struct Nested {
  std::string path;  // dotted names
  const NestedBlock* block = nullptr;
  const Attribute* attribute = nullptr;
};

Groups classify(const Block& block) {
  Groups g;
  for (const Attribute& a : block.attributes) {
    Item item{a.name, &a, nullptr};
    if (a.presence == framework::Presence::Required) {
      g.required.push_back(item);
    } else if (framework::IsConfigurable(a)) {
      g.optional.push_back(item);
    } else {
      g.read_only.push_back(item);
    }
  }
  for (const NestedBlock& b : block.blocks) {
    Item item{b.name, nullptr, &b};
    (b.min_items > 0 ? g.required : g.optional).push_back(item);
  }
  for (auto* list : {&g.required, &g.optional, &g.read_only}) {
    std::sort(list->begin(), list->end(), [](const Item& x, const Item& y) { return x.name < y.name; });
  }
  return g;
}

std::string anchor(const std::string& kind, const std::string& path) {
  std::string out = kind;
  out += "--";
  for (char c : path) {
    if (c == '.') {
      out += "--";
    } else {
      out += c;
    }
  }
  return out;
}

// Appends a sentence, giving it a final full stop when it has none.
void sentence(std::string& line, const std::string& text) {
  if (text.empty()) return;
  if (!line.empty() && line.back() != ' ') line += ' ';
  line += text;
  char last = text.back();
  if (last != '.' && last != '!' && last != '?') line += '.';
}

std::string code(const std::string& text) { return "`" + text + "`"; }

std::string joinCode(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += code(items[i]);
  }
  return out;
}

// The object type inside an attribute's collection (or the attribute's own
// object type), or nullptr when it holds none.
const Type* objectElement(const Type& type) {
  if (type.kind() == Type::Kind::Object) return &type;
  if (type.is_collection() && type.element().kind() == Type::Kind::Object) return &type.element();
  return nullptr;
}

class Renderer {
 public:
  explicit Renderer(Kind kind) : kind_(kind) {}

  std::string Render(const Block& block) {
    out_ = "## Schema\n\n";
    writeGroups(block, "", /*top=*/true);
    // Sections are written depth-first in the order their entries appear.
    while (!pending_.empty()) {
      Nested next = pending_.front();
      pending_.erase(pending_.begin());
      std::vector<Nested> saved = std::move(pending_);
      pending_.clear();
      writeNested(next);
      pending_.insert(pending_.end(), saved.begin(), saved.end());
    }
    while (!out_.empty() && out_.back() == '\n') out_.pop_back();
    out_ += '\n';
    return out_;
  }

 private:
  void writeGroups(const Block& block, const std::string& prefix, bool top) {
    Groups g = classify(block);
    struct Section {
      const char* title;
      const std::vector<Item>* items;
    };
    for (const Section& s : {Section{"Required", &g.required}, Section{"Optional", &g.optional},
                             Section{"Read-Only", &g.read_only}}) {
      if (s.items->empty()) continue;
      out_ += top ? std::string("### ") + s.title + "\n\n" : std::string(s.title) + ":\n\n";
      for (const Item& item : *s.items) {
        const std::string path = prefix.empty() ? item.name : prefix + "." + item.name;
        out_ += item.attribute ? attributeLine(*item.attribute, path) : blockLine(*item.block, path);
        out_ += '\n';
      }
      out_ += '\n';
    }
  }

  void writeNested(const Nested& n) {
    const bool is_block = n.block != nullptr;
    out_ += "<a id=\"" + anchor(is_block ? "nestedblock" : "nestedatt", n.path) + "\"></a>\n";
    out_ += "### Nested Schema for " + code(n.path) + "\n\n";
    if (is_block) {
      writeGroups(n.block->block, n.path, /*top=*/false);
      return;
    }
    // An object-valued attribute: its fields share the attribute's mode.
    const Attribute& a = *n.attribute;
    const char* title = a.presence == framework::Presence::Required ? "Required"
                        : framework::IsConfigurable(a)              ? "Optional"
                                                                    : "Read-Only";
    out_ += std::string(title) + ":\n\n";
    for (const auto& [name, type] : objectElement(a.type)->attributes()) {
      out_ += "- " + code(name) + " (" + TypeName(type) + ")\n";
    }
    out_ += '\n';
  }

  std::string attributeLine(const Attribute& a, const std::string& path) {
    std::string kinds = TypeName(a.type);
    if (a.sensitive) kinds += ", Sensitive";
    if (!a.deprecated.empty()) kinds += ", Deprecated";
    std::string line = "- " + code(a.name) + " (" + kinds + ")";
    std::string text;
    if (!a.deprecated.empty()) sentence(text, "**Deprecated**: " + a.deprecated);
    sentence(text, a.description);
    if (a.default_value) {
      sentence(text, "Default: " + code(HclLiteral(*a.default_value)));
    } else if (a.default_func) {
      sentence(text, "Default: read from the environment when not set (see the description)");
    }
    const bool configurable = framework::IsConfigurable(a);
    if (a.presence == framework::Presence::OptionalComputed && !a.default_value)
      sentence(text, "When not set, the provider computes it");
    if (configurable && a.validator) sentence(text, a.validator.words);
    if (!a.conflicts_with.empty()) sentence(text, "Conflicts with " + joinCode(a.conflicts_with));
    if (kind_ == Kind::Resource && framework::ForcesReplacement(a)) sentence(text, "Forces replacement");
    if (objectElement(a.type)) {
      text += (text.empty() ? "" : " ") + std::string("(see [below for nested schema](#") +
              anchor("nestedatt", path) + "))";
      pending_.push_back(Nested{path, nullptr, &a});
    }
    if (!text.empty()) line += " " + text;
    return line;
  }

  std::string blockLine(const NestedBlock& b, const std::string& path) {
    std::string kinds = b.nesting == NestedBlock::Nesting::Set ? "Block Set" : "Block List";
    if (b.min_items > 0) kinds += ", Min: " + std::to_string(b.min_items);
    if (b.max_items > 0) kinds += ", Max: " + std::to_string(b.max_items);
    if (!b.deprecated.empty()) kinds += ", Deprecated";
    std::string line = "- " + code(b.name) + " (" + kinds + ")";
    std::string text;
    if (!b.deprecated.empty()) sentence(text, "**Deprecated**: " + b.deprecated);
    sentence(text, b.description.empty() ? b.block.description : b.description);
    if (b.computed) sentence(text, "When not written, the provider fills it in");
    if (!b.conflicts_with.empty()) sentence(text, "Conflicts with " + joinCode(b.conflicts_with));
    if (kind_ == Kind::Resource && framework::ForcesReplacement(b)) sentence(text, "Forces replacement");
    text += (text.empty() ? "" : " ") + std::string("(see [below for nested schema](#") +
            anchor("nestedblock", path) + "))";
    pending_.push_back(Nested{path, &b, nullptr});
    return line + " " + text;
  }

  Kind kind_;
  std::string out_;
  std::vector<Nested> pending_;
};

}  // namespace

std::string RenderReference(const Block& block, Kind kind) { return Renderer(kind).Render(block); }

std::string TypeName(const Type& type) {
  switch (type.kind()) {
    case Type::Kind::Bool:
      return "Boolean";
    case Type::Kind::Number:
      return "Number";
    case Type::Kind::String:
      return "String";
    case Type::Kind::List:
      return "List of " + TypeName(type.element());
    case Type::Kind::Set:
      return "Set of " + TypeName(type.element());
    case Type::Kind::Map:
      return "Map of " + TypeName(type.element());
    case Type::Kind::Object:
      return "Object";
    case Type::Kind::Dynamic:
      break;
  }
  return "Dynamic";
}

std::string HclLiteral(const framework::Value& value) {
  if (value.is_null()) return "null";
  if (value.is_unknown()) return "(known after apply)";
  switch (value.type().kind()) {
    case Type::Kind::Bool:
      return value.as_bool() ? "true" : "false";
    case Type::Kind::Number:
      return std::to_string(value.as_int());
    case Type::Kind::String: {
      std::string out = "\"";
      for (unsigned char c : value.as_string()) {
        switch (c) {
          case '"':
            out += "\\\"";
            break;
          case '\\':
            out += "\\\\";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\t':
            out += "\\t";
            break;
          case '\r':
            out += "\\r";
            break;
          default:
            if (c < 0x20) {
              char buf[8];
              std::snprintf(buf, sizeof buf, "\\u%04x", c);
              out += buf;
            } else {
              out += static_cast<char>(c);
            }
        }
      }
      // "${" and "%{" start templates in a configuration.
      std::string escaped;
      for (size_t i = 0; i < out.size(); ++i) {
        if ((out[i] == '$' || out[i] == '%') && i + 1 < out.size() && out[i + 1] == '{') escaped += out[i];
        escaped += out[i];
      }
      return escaped + "\"";
    }
    case Type::Kind::List:
    case Type::Kind::Set: {
      std::string out = "[";
      for (size_t i = 0; i < value.elements().size(); ++i) {
        if (i > 0) out += ", ";
        out += HclLiteral(value.elements()[i]);
      }
      return out + "]";
    }
    case Type::Kind::Map:
    case Type::Kind::Object: {
      if (value.entries().empty()) return "{}";
      std::string out = "{ ";
      bool first = true;
      for (const auto& [key, v] : value.entries()) {
        if (!first) out += ", ";
        first = false;
        out += HclLiteral(framework::Value::String(key)) + " = " + HclLiteral(v);
      }
      return out + " }";
    }
    case Type::Kind::Dynamic:
      break;
  }
  return "null";
}

}  // namespace docgen
