#pragma once
// Result<T>: a value or a ready-made Russian message for the user. A result is never dropped
// unread: where a failure truly does not matter, the caller discards it with (void) and says why.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

struct Error {
    std::string message;
};

inline Error err(std::string message) {
    return Error{std::move(message)};
}

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error e) : v_(std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(v_); }
    const T &value() const { return std::get<0>(v_); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    const std::string &error() const { return std::get<1>(v_).message; }

  private:
    std::variant<T, Error> v_;
};

// Result<void>: success, or a message.
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error e) : msg_(std::move(e.message)) {}
    bool ok() const { return !msg_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string &error() const { return *msg_; }

  private:
    std::optional<std::string> msg_;
};

using Status = Result<void>;

// Hands a failed result's message on unchanged to a caller that returns another Result type:
//     if (!file)
//         return util::propagate(file);
template <typename T> Error propagate(const Result<T> &failed) {
    return Error{failed.error()};
}

} // namespace util
