#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// A failure as plain text: every error that reaches the bridge becomes the command's error text.
struct Error {
  std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

// Holds a value or an error text. Check ok() before using the value.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit so `return value;` reads well
  Result(Error err) : v_(std::move(err)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  T value_or(T other) const { return ok() ? value() : std::move(other); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error text, for operations without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err.text)) {}  // NOLINT
  static Status success() { return Status(); }
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *err_; }

 private:
  std::optional<std::string> err_;
};

// Marks a failure the shell drops on purpose, so the reader sees it was chosen.
template <class T>
inline void ignore(const T&) {}

}  // namespace platform
