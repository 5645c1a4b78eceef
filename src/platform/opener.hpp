#pragma once
// The desktop's shell opener: a file or folder URI opened in the program
// the desktop associates with it.

#include <optional>
#include <string>
#include <string_view>

namespace halvexa::platform {

// Nothing on success, else the opener's own error text. Main thread only.
std::optional<std::string> open_uri_with_desktop(std::string_view uri);

}  // namespace halvexa::platform
