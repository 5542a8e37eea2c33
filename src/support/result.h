// A value or an error text: how fallible functions of this code base answer.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace support {

template <typename T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  static Result Error(std::string message) { return Result(std::in_place_index<1>, std::move(message)); }

  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, typename U>
  Result(std::in_place_index_t<I> tag, U&& u) : v_(tag, std::forward<U>(u)) {}
  std::variant<T, std::string> v_;
};

// An operation without a result: nullopt on success, else the error text.
using Error = std::optional<std::string>;

}  // namespace support
