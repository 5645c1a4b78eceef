#include "opener.hpp"

#include <gio/gio.h>

namespace halvexa::platform {

std::optional<std::string> open_uri_with_desktop(std::string_view uri) {
  std::string text(uri);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return std::nullopt;
  std::string message = error && error->message ? error->message : "The file could not be opened.";
  if (error) g_error_free(error);
  return message;
}

}  // namespace halvexa::platform
