#pragma once
// An operation answers with its value or with one human-readable error text.
// The text travels unchanged to the front end; there are no error codes in the core.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace wavelark {

// std::expected, except that value() and operator* on a temporary hand back the value itself rather than a
// reference into the temporary: `for (auto& x : load().value())` then iterates a live object instead of
// one destroyed at the end of the range expression (g++ 12 does not extend its lifetime).
template <class T>
class Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(other)) {}

  T& value() & { return Base::value(); }
  const T& value() const& { return Base::value(); }
  T value() && { return std::move(Base::value()); }
  T value() const&& { return Base::value(); }

  T& operator*() & { return Base::operator*(); }
  const T& operator*() const& { return Base::operator*(); }
  T operator*() && { return std::move(Base::operator*()); }
  T operator*() const&& { return Base::operator*(); }

  // Without this, std::expected's comparison with a plain value would take the other Result for one.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

template <>
class Result<void> : public std::expected<void, std::string> {
  using Base = std::expected<void, std::string>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) noexcept : Base(std::move(other)) {}

  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace wavelark
