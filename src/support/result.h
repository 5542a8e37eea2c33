// How support's modules fail: a function that can fail returns Result<T>
// (its value or an error text) or, with no value to give, Error (nullopt on
// success). The texts are Go's where Go's wording shows through to users.
// Nothing throws out of a module; a parser that uses exceptions inside
// catches them at its boundary.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace support {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  static Result Error(std::string message) { return Result(std::in_place_index<1>, std::move(message)); }

  bool ok() const { return v_.index() == 0; }
  // value() only after ok(), error() only after !ok(): the other way round
  // is a fault of the caller, which stops the process with a message.
  const T& value() const { return *checked(std::get_if<0>(&v_), "value() read on an error"); }
  T& value() { return *checked(std::get_if<0>(&v_), "value() read on an error"); }
  const std::string& error() const { return *checked(std::get_if<1>(&v_), "error() read on a value"); }

 private:
  template <std::size_t I, typename U>
  Result(std::in_place_index_t<I> tag, U&& u) : v_(tag, std::forward<U>(u)) {}
  template <typename P>
  static P* checked(P* p, const char* fault) {
    if (p == nullptr) {
      std::fprintf(stderr, "support::Result: %s\n", fault);
      std::abort();
    }
    return p;
  }
  std::variant<T, std::string> v_;
};

// An operation without a result: nullopt on success, else the error text.
using Error = std::optional<std::string>;

}  // namespace support
