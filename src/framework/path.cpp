#include "framework/path.h"

#include <utility>

namespace framework {

AttributePath AttributePath::Root(std::string attribute) {
  return AttributePath().Attr(std::move(attribute));
}

AttributePath AttributePath::Attr(std::string name) const {
  AttributePath p = *this;
  p.steps_.push_back(Step{Step::Kind::Attribute, std::move(name), 0});
  return p;
}

AttributePath AttributePath::Index(int64_t index) const {
  AttributePath p = *this;
  p.steps_.push_back(Step{Step::Kind::Index, {}, index});
  return p;
}

AttributePath AttributePath::Key(std::string key) const {
  AttributePath p = *this;
  p.steps_.push_back(Step{Step::Kind::Key, std::move(key), 0});
  return p;
}

AttributePath AttributePath::Concat(const AttributePath& tail) const {
  AttributePath p = *this;
  p.steps_.insert(p.steps_.end(), tail.steps_.begin(), tail.steps_.end());
  return p;
}

bool AttributePath::HasPrefix(const AttributePath& prefix) const {
  if (prefix.steps_.size() > steps_.size()) return false;
  for (size_t i = 0; i < prefix.steps_.size(); ++i) {
    if (!(steps_[i] == prefix.steps_[i])) return false;
  }
  return true;
}

std::string AttributePath::DottedKey() const {
  std::string out;
  bool first = true;
  for (const Step& s : steps_) {
    if (!first) out += '.';
    first = false;
    if (s.kind == Step::Kind::Index) {
      out += std::to_string(s.index);
    } else {
      out += s.name;
    }
  }
  return out;
}

}  // namespace framework
