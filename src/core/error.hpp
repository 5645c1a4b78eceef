#pragma once
// The core's one error type and the Result that carries it.

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace halvexa {

enum class ErrorKind { Message, MissingTool, UnsupportedSite, Io, Json, Application };

struct AppError {
  ErrorKind kind = ErrorKind::Message;
  // What the kind carries: the user text (Message), the tool's display name
  // (MissingTool), the refused link (UnsupportedSite), the failure text (Io),
  // the reader's or writer's message (Json), the framework's text (Application).
  std::string detail;

  static AppError message(std::string text) { return {ErrorKind::Message, std::move(text)}; }
  static AppError missing_tool(std::string name) {
    return {ErrorKind::MissingTool, std::move(name)};
  }
  static AppError unsupported_site(std::string url) {
    return {ErrorKind::UnsupportedSite, std::move(url)};
  }
  // An I/O failure with an operating-system error code.
  static AppError io_code(int code);
  // An I/O failure without a code, described in its own words.
  static AppError io(std::string description) { return {ErrorKind::Io, std::move(description)}; }
  static AppError json(std::string cause) { return {ErrorKind::Json, std::move(cause)}; }
  static AppError application(std::string text) {
    return {ErrorKind::Application, std::move(text)};
  }

  bool operator==(const AppError&) const = default;
};

// The user-facing sentence for an error.
std::string app_error_message(const AppError& error);

// "<system message for code> (os error <code>)", the message taken from the C
// locale so that the user's language never changes it.
std::string os_error_text(int code);

// The text a command gets when one of its arguments cannot be read.
std::string invalid_args_text(std::string_view command, std::string_view arg,
                              std::string_view reader_message);
// The reader message for an argument that was not given at all.
std::string missing_arg_message(std::string_view command, std::string_view arg);

// A value or an AppError. No exception crosses a module boundary; failures are
// returned as values.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const AppError& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  AppError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : err_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const AppError& error() const& {
    assert(failed_);
    return err_;
  }
  AppError&& error() && {
    assert(failed_);
    return std::move(err_);
  }

 private:
  AppError err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace halvexa
