/*
 * Carries the outcome of a call as a value: a variant holds either the result or the error, and an
 * optional holds the error alone when success has nothing to return. Callers test the outcome
 * before they read either side.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// A value or an error, for results at library boundaries (std::expected is C++23).
template <typename T, typename E>
class Expected {
public:
    // Implicit, so a function can return a plain T. The side is picked by index, not by type, so T
    // and E may be the same type.
    Expected(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    static Expected failure(E error) { return Expected(std::in_place_index<1>, std::move(error)); }

    bool hasValue() const { return data_.index() == 0; }
    explicit operator bool() const { return hasValue(); }
    T& value() { return std::get<0>(data_); }
    const T& value() const { return std::get<0>(data_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(data_); }

private:
    template <std::size_t I, typename V>
    Expected(std::in_place_index_t<I> tag, V&& v) : data_(tag, std::forward<V>(v)) {}
    std::variant<T, E> data_;
};

// Success or an error.
template <typename E>
class Status {
public:
    Status() = default;
    static Status failure(E error) {
        Status s;
        s.error_ = std::move(error);
        return s;
    }
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only valid when ok() is false: an empty optional is dereferenced unchecked, while Expected's
    // accessors throw on the wrong side.
    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

}  // namespace platform
