/*
 * Turns error values and system error codes into text. The user sentence comes from the kind; the
 * detail shows only for messages, missing tools and file errors, and is left out of the fixed
 * sentences.
 */
#include "core/error.hpp"

#include <locale.h>
#include <clocale>
#include <cstring>

#include "core/text.hpp"

namespace halvexa {

AppError AppError::io_code(int code) {
  return {ErrorKind::Io, os_error_text(code)};
}

std::string app_error_message(const AppError& error) {
  switch (error.kind) {
    case ErrorKind::Message:
      return error.detail;
    case ErrorKind::MissingTool:
      return error.detail + " is missing or unavailable";
    case ErrorKind::UnsupportedSite:
      return "This link is not from a supported site.";
    case ErrorKind::Io:
      return "File system error: " + error.detail;
    case ErrorKind::Json:
      return "Could not read video information.";
    case ErrorKind::Application:
      return "Application error.";
  }
  // Reached only if the kind holds a value outside the enumerators; without a default label, a
  // compiler can warn when a new kind is not handled.
  return "Application error.";
}

std::string os_error_text(int code) {
  // Created once on the first call and kept for the life of the process. If that fails, the text
  // is "Unknown error", still followed by the code.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string message(text::trim_ascii(c_locale ? strerror_l(code, c_locale) : "Unknown error"));
  return message + " (os error " + std::to_string(code) + ")";
}

std::string invalid_args_text(std::string_view command, std::string_view arg,
                              std::string_view reader_message) {
  std::string out = "invalid args `";
  out += arg;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reader_message;
  return out;
}

std::string missing_arg_message(std::string_view command, std::string_view arg) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += arg;
  return out;
}

}  // namespace halvexa
