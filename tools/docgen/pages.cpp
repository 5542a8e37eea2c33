#include "pages.h"

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "reference.h"

namespace docgen {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == '\n') ++start;
  return s.substr(start);
}

// Front matter as registries read it; the description as a literal block.
std::string frontMatter(const std::string& title, const std::string& description) {
  std::string out = "---\npage_title: \"" + title + "\"\nsubcategory: \"\"\ndescription: |-\n";
  std::istringstream lines(description);
  for (std::string line; std::getline(lines, line);) out += "  " + line + "\n";
  return out + "---\n\n";
}

struct PageKind {
  const char* dir;      // "data-sources"
  const char* label;    // "Data Source"
  const char* example;  // "data-source.tf"
  docgen::Kind kind;
};

constexpr PageKind kDataSource{"data-sources", "Data Source", "data-source.tf", Kind::DataSource};
constexpr PageKind kResource{"resources", "Resource", "resource.tf", Kind::Resource};

class Builder {
 public:
  Builder(const fs::path& root) : root_(root) {}

  void Index(const framework::Provider& provider) {
    std::string text = frontMatter("Quern Provider", provider.schema.block.description);
    text += "# Quern Provider\n\n" + trimmed(provider.schema.block.description) + "\n\n";
    appendTemplate(text, root_ / "templates" / "index.md");
    appendExample(text, root_ / "examples" / "provider" / "provider.tf");
    text += RenderReference(provider.schema.block, Kind::Provider);
    out_.pages.push_back({"index.md", text});
  }

  void Type(const std::string& type, const framework::Schema& schema, const PageKind& kind) {
    const std::string name = PageName(type);
    seen_.insert(std::string(kind.dir) + "/" + name);
    if (schema.block.description.empty()) out_.problems.push_back(type + ": the schema has no description");
    std::string text =
        frontMatter(type + " " + kind.label + " - terraform-provider-quern", schema.block.description);
    text += "# " + type + " (" + kind.label + ")\n\n" + trimmed(schema.block.description) + "\n\n";
    appendTemplate(text, root_ / "templates" / kind.dir / (name + ".md"));
    appendExample(text, root_ / "examples" / kind.dir / name / kind.example);
    text += RenderReference(framework::WithId(schema.block), kind.kind);
    out_.pages.push_back({std::string(kind.dir) + "/" + name + ".md", text});
  }

  // Hand-written parts and examples of types the provider does not serve.
  void Leftovers() {
    for (const char* dir : {kDataSource.dir, kResource.dir}) {
      for (const fs::path& base : {root_ / "templates" / dir, root_ / "examples" / dir}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(base, ec)) {
          std::string name = entry.path().stem().string();
          if (!seen_.count(std::string(dir) + "/" + name)) {
            out_.notes.push_back(fs::relative(entry.path(), root_).string() +
                                 ": the provider registers no such type; no page written");
          }
        }
      }
    }
  }

  Pages Take() { return std::move(out_); }

 private:
  void appendTemplate(std::string& text, const fs::path& path) {
    std::optional<std::string> body = readFile(path);
    if (!body) {
      out_.problems.push_back(fs::relative(path, root_).string() +
                              ": missing (the hand-written part of the page)");
      return;
    }
    std::string t = trimmed(*body);
    if (!t.empty()) text += t + "\n\n";
  }

  void appendExample(std::string& text, const fs::path& path) {
    std::optional<std::string> example = readFile(path);
    if (!example) {
      out_.problems.push_back(fs::relative(path, root_).string() + ": missing (the page's example)");
      return;
    }
    text += "## Example Usage\n\n```terraform\n" + trimmed(*example) + "\n```\n\n";
  }

  fs::path root_;
  Pages out_;
  std::set<std::string> seen_;
};

// Every attribute and block of the reference needs words of its own.
void checkDescriptions(const std::string& type, const framework::Block& block, const std::string& prefix,
                       std::vector<std::string>& problems) {
  for (const framework::Attribute& a : block.attributes) {
    if (a.description.empty()) problems.push_back(type + ": " + prefix + a.name + " has no description");
  }
  for (const framework::NestedBlock& b : block.blocks) {
    if (b.description.empty() && b.block.description.empty()) {
      problems.push_back(type + ": block " + prefix + b.name + " has no description");
    }
    checkDescriptions(type, b.block, prefix + b.name + ".", problems);
  }
}

bool accepted(const framework::Validator& v, const framework::Value& value, const std::string& key) {
  if (v.check && !v.check(value, key).errors.empty()) return false;
  if (v.check_diagnostics &&
      framework::HasError(v.check_diagnostics(value, framework::AttributePath::Root(key))))
    return false;
  return true;
}

std::string shown(const framework::Value& v) {
  if (v.type().kind() == framework::Type::Kind::String) {
    const std::string s(v.as_string());
    return s.size() > 40 ? "\"" + s.substr(0, 20) + "...\" (" + std::to_string(s.size()) + " bytes)"
                         : "\"" + s + "\"";
  }
  return std::to_string(v.as_int());
}

void checkValidators(const std::string& type, const framework::Block& block, const std::string& prefix,
                     std::vector<std::string>& problems) {
  for (const framework::Attribute& a : block.attributes) {
    if (!a.validator || !framework::IsConfigurable(a)) continue;
    const std::string key = prefix + a.name;
    const framework::Validator& v = a.validator;
    if (v.words.empty()) {
      problems.push_back(type + ": " + key +
                         " has a validator without words; describe its rule where it is made");
    }
    if (v.accepts.empty() || v.rejects.empty()) {
      problems.push_back(type + ": " + key + " has a validator without samples both ways");
    }
    for (const framework::Value& sample : v.accepts) {
      if (!accepted(v, sample, key))
        problems.push_back(type + ": " + key + " rejects " + shown(sample) + ", which its words accept");
    }
    for (const framework::Value& sample : v.rejects) {
      if (accepted(v, sample, key))
        problems.push_back(type + ": " + key + " accepts " + shown(sample) + ", which its words reject");
    }
  }
  for (const framework::NestedBlock& b : block.blocks)
    checkValidators(type, b.block, prefix + b.name + ".", problems);
}

}  // namespace

std::vector<std::string> CheckValidators(const framework::Provider& provider) {
  std::vector<std::string> problems;
  checkValidators("provider", provider.schema.block, "", problems);
  for (const auto& [type, ds] : provider.data_sources) checkValidators(type, ds.schema.block, "", problems);
  for (const auto& [type, r] : provider.resources) checkValidators(type, r.schema.block, "", problems);
  return problems;
}

std::string PageName(const std::string& type) {
  const std::string prefix = "quern_";
  return type.rfind(prefix, 0) == 0 ? type.substr(prefix.size()) : type;
}

Pages RenderPages(const framework::Provider& provider, const fs::path& root) {
  Builder b(root);
  b.Index(provider);
  std::vector<std::string> undescribed;
  checkDescriptions("provider", provider.schema.block, "", undescribed);
  for (const auto& [type, ds] : provider.data_sources)
    checkDescriptions(type, ds.schema.block, "", undescribed);
  for (const auto& [type, r] : provider.resources) checkDescriptions(type, r.schema.block, "", undescribed);
  for (const auto& [type, ds] : provider.data_sources) b.Type(type, ds.schema, kDataSource);
  for (const auto& [type, r] : provider.resources) b.Type(type, r.schema, kResource);
  b.Leftovers();
  Pages pages = b.Take();
  for (std::string& p : undescribed) pages.problems.push_back(std::move(p));
  for (std::string& p : CheckValidators(provider)) pages.problems.push_back(std::move(p));
  return pages;
}

}  // namespace docgen
