#pragma once
// Result<T>: a value or a text error. Expected failures travel as values; callers add
// context with `context("...")` as they pass an error up.
#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace orlo {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  // Anything T can be made from (a JSON value for an answer, a literal for a text).
  template <class U>
    requires(!std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Result> && std::is_constructible_v<T, U &&>)
  Result(U&& u) : v_(std::in_place_index<0>, std::forward<U>(u)) {}
  // A result of another type whose value T can be made from.
  template <class U>
    requires(!std::is_same_v<U, T> && !std::is_void_v<U> && std::is_constructible_v<T, U &&>)
  Result(Result<U>&& other)
      : v_(other.ok() ? std::variant<T, Error>(std::in_place_index<0>, std::move(other).value())
                      : std::variant<T, Error>(std::in_place_index<1>, std::move(other).take_error())) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }
  T value_or(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }

  // Prefixes the error text: "prefix" + error.
  Result context(std::string_view prefix) && {
    if (ok()) return std::move(*this);
    return Error{std::string(prefix) + error()};
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.text)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return err_; }
  Error take_error() && { return Error{std::move(err_)}; }
  Result context(std::string_view prefix) && {
    if (ok()) return *this;
    return Error{std::string(prefix) + err_};
  }

 private:
  std::string err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace orlo

// ORLO_TRY(auto x, expr): evaluates a Result; on error returns it from the enclosing
// function, otherwise declares `x` with the value.
#define ORLO_CAT_INNER(a, b) a##b
#define ORLO_CAT(a, b) ORLO_CAT_INNER(a, b)
#define ORLO_TRY(decl, expr)                                                   \
  auto ORLO_CAT(orlo_try_, __LINE__) = (expr);                                 \
  if (!ORLO_CAT(orlo_try_, __LINE__))                                          \
    return std::move(ORLO_CAT(orlo_try_, __LINE__)).take_error();              \
  decl = std::move(*ORLO_CAT(orlo_try_, __LINE__))
