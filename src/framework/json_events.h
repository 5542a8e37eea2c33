#pragma once

// Pieces both readers of stored JSON state share (the decoder and the
// transcoder): they must pass over the same values and keep the same
// duplicate, or the transcoder's bytes would differ from the decoder's.

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework::internal {

// Feeds the text's events to `handler`; false when it is not JSON. The parser
// would end its input at a NUL byte, which JSON never holds raw.
template <typename Handler>
bool ParseJsonEvents(std::string_view json, Handler* handler) {
  if (json.find('\0') != std::string_view::npos) return false;
  try {
    return nlohmann::json::sax_parse(json.begin(), json.end(), handler);
  } catch (const std::exception&) {
    return false;
  }
}

// A value under an attribute the type lacks, passed over event by event.
class SkippedValue {
 public:
  // The next value is passed over.
  void SkipNext() { next_ = true; }

  // Whether this event belongs to a value passed over. `nesting` is +1 for
  // the start of a container, -1 for its end and 0 otherwise.
  bool Skipping(int nesting) {
    if (next_) {
      next_ = false;
      depth_ = nesting > 0 ? 1 : 0;
      return true;
    }
    if (depth_ > 0) {
      depth_ += nesting;
      return true;
    }
    return false;
  }

 private:
  bool next_ = false;
  int depth_ = 0;
};

// Key/value pairs sorted by key; of a key given twice the last value counts,
// as when the text is read as a document.
template <typename Value>
std::vector<std::pair<std::string, Value>> LastOfEach(std::vector<std::pair<std::string, Value>> pairs) {
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(pairs.begin(), pairs.end(), by_key))
    std::stable_sort(pairs.begin(), pairs.end(), by_key);
  std::vector<std::pair<std::string, Value>> unique;
  unique.reserve(pairs.size());
  for (auto& p : pairs) {
    if (!unique.empty() && unique.back().first == p.first) {
      unique.back().second = std::move(p.second);
    } else {
      unique.push_back(std::move(p));
    }
  }
  return unique;
}

}  // namespace framework::internal
