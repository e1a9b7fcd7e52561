#pragma once
// The one error shape of every program: a value or the error that explains
// why there is none, with the interface of C++23's std::expected (has_value,
// value, error, operator*, value_or, comparison with an error, and Unexpected
// for the error side). The compilers this project builds with offer only
// C++20, so this is a small stand-in; when they offer std::expected, Expected
// becomes an alias of it.
//
//   Expected<int> parse(std::string_view text) {
//     if (text.empty()) return Unexpected("empty");
//     return 42;
//   }
//   Expected<void> Check();  // success is a default-constructed Expected<void>
//
// The error is the text meant for the log or the user, unless a caller needs
// more (then E names that type).
#include <cassert>
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace trembit {

template <typename E>
class Unexpected {
 public:
  // The requires-clause keeps copies and moves away from this constructor;
  // clang-tidy 14 does not read requires-clauses, hence the NOLINT.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <typename G = E>
  requires std::constructible_from<E, G>
  constexpr explicit Unexpected(G&& error) : error_(std::forward<G>(error)) {}
  // NOLINTEND(bugprone-forwarding-reference-overload)

  constexpr E& error() & { return error_; }
  constexpr const E& error() const& { return error_; }
  constexpr E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;
Unexpected(const char*)->Unexpected<std::string>;

template <typename T, typename E = std::string>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  // Copies and moves never take this constructor (the requires-clause, which
  // clang-tidy 14 does not read).
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <typename U = T>
  requires std::constructible_from<T, U> &&
      (!std::same_as<std::remove_cvref_t<U>, Expected>)constexpr Expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit
  // NOLINTEND(bugprone-forwarding-reference-overload)
  template <typename G>
  requires std::constructible_from<E, G>
  constexpr Expected(Unexpected<G> failure)  // NOLINT: implicit, as std::expected
      : state_(std::in_place_index<1>, std::move(failure).error()) {}

  constexpr bool has_value() const noexcept { return state_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // The value; the caller has checked has_value().
  constexpr T& value() & { return *GetIfValue(); }
  constexpr const T& value() const& { return *GetIfValue(); }
  constexpr T&& value() && { return std::move(*GetIfValue()); }
  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(*this).value(); }
  constexpr T* operator->() { return GetIfValue(); }
  constexpr const T* operator->() const { return GetIfValue(); }

  template <typename U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // The error; the caller has checked !has_value().
  constexpr E& error() & { return *GetIfError(); }
  constexpr const E& error() const& { return *GetIfError(); }
  constexpr E&& error() && { return std::move(*GetIfError()); }

  // Equal to an error when this holds an equal error.
  template <typename G>
  friend constexpr bool operator==(const Expected& outcome, const Unexpected<G>& failure) {
    return !outcome.has_value() && static_cast<bool>(outcome.error() == failure.error());
  }

 private:
  constexpr T* GetIfValue() {
    assert(has_value());
    return std::get_if<0>(&state_);
  }
  constexpr const T* GetIfValue() const {
    assert(has_value());
    return std::get_if<0>(&state_);
  }
  constexpr E* GetIfError() {
    assert(!has_value());
    return std::get_if<1>(&state_);
  }
  constexpr const E* GetIfError() const {
    assert(!has_value());
    return std::get_if<1>(&state_);
  }

  std::variant<T, E> state_;
};

// Success without a value, or the error.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Expected() = default;
  template <typename G>
  requires std::constructible_from<E, G>
  constexpr Expected(Unexpected<G> failure)  // NOLINT: implicit, as std::expected
      : failed_(true), error_(std::move(failure).error()) {}

  constexpr bool has_value() const noexcept { return !failed_; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr E& error() & {
    assert(failed_);
    return error_;
  }
  constexpr const E& error() const& {
    assert(failed_);
    return error_;
  }
  constexpr E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

  // Two successes are equal, and two equal errors.
  template <typename G>
  friend constexpr bool operator==(const Expected& outcome, const Expected<void, G>& other) {
    if (outcome.has_value() != other.has_value()) return false;
    return outcome.has_value() || static_cast<bool>(outcome.error() == other.error());
  }
  template <typename G>
  friend constexpr bool operator==(const Expected& outcome, const Unexpected<G>& failure) {
    return !outcome.has_value() && static_cast<bool>(outcome.error() == failure.error());
  }

 private:
  bool failed_ = false;
  E error_{};
};

}  // namespace trembit
