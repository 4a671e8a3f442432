#pragma once

// A value or an error, with the member names of C++23's std::expected, so that it
// can become an alias of it once the project moves to C++23.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvanta::base {

template <typename E>
class Unexpected {
  public:
    constexpr explicit Unexpected(E error) : m_error(std::move(error)) {}

    constexpr const E& error() const& noexcept { return m_error; }
    constexpr E& error() & noexcept { return m_error; }
    constexpr E&& error() && noexcept { return std::move(m_error); }

  private:
    E m_error;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    constexpr Result() requires std::is_default_constructible_v<T>
        : m_storage(std::in_place_index<0>) {}

    template <typename U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>) constexpr Result(U&& value)
        : m_storage(std::in_place_index<0>, std::forward<U>(value)) {}

    template <typename G>
    requires std::is_constructible_v<E, const G&>
    constexpr Result(const Unexpected<G>& error)
        : m_storage(std::in_place_index<1>, error.error()) {}

    template <typename G>
    requires std::is_constructible_v<E, G&&>
    constexpr Result(Unexpected<G>&& error)
        : m_storage(std::in_place_index<1>, std::move(error).error()) {}

    constexpr bool has_value() const noexcept { return m_storage.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & { return checked_value(*this); }
    constexpr const T& value() const& { return checked_value(*this); }
    constexpr T&& value() && { return std::move(checked_value(*this)); }

    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(*this).value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    constexpr E& error() & {
        assert(!has_value());
        return std::get<1>(m_storage);
    }
    constexpr const E& error() const& {
        assert(!has_value());
        return std::get<1>(m_storage);
    }
    constexpr E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(m_storage));
    }

    template <typename U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(m_storage) : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U>
    constexpr T value_or(U&& fallback) && {
        return has_value() ? std::get<0>(std::move(m_storage))
                           : static_cast<T>(std::forward<U>(fallback));
    }

    friend constexpr bool operator==(const Result&, const Result&) = default;

  private:
    template <typename Self>
    static constexpr auto& checked_value(Self& self) {
        assert(self.has_value());
        return std::get<0>(self.m_storage);
    }

    std::variant<T, E> m_storage;
};

// Result<void, E>: success carries nothing.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    constexpr Result() = default;

    template <typename G>
    requires std::is_constructible_v<E, const G&>
    constexpr Result(const Unexpected<G>& error) : m_error(error.error()), m_failed(true) {}

    template <typename G>
    requires std::is_constructible_v<E, G&&>
    constexpr Result(Unexpected<G>&& error) : m_error(std::move(error).error()), m_failed(true) {}

    constexpr bool has_value() const noexcept { return !m_failed; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void value() const { assert(has_value()); }

    constexpr E& error() & {
        assert(m_failed);
        return m_error;
    }
    constexpr const E& error() const& {
        assert(m_failed);
        return m_error;
    }
    constexpr E&& error() && {
        assert(m_failed);
        return std::move(m_error);
    }

    friend constexpr bool operator==(const Result&, const Result&) = default;

  private:
    E m_error{};
    bool m_failed = false;
};

}  // namespace quorvanta::base
