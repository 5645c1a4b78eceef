#pragma once
// Names of the folders that downloads land in.

#include <optional>
#include <string>
#include <string_view>

namespace halvexa {

// Each of / \ : * ? < > | and the double quote, and every control character
// (U+0000-U+001F, U+007F-U+009F), becomes "_"; the result is cut to 180
// characters, then spaces and dots are trimmed from both ends. May be empty.
std::string sanitize_name(std::string_view text);

// The folder name for a playlist title: none for an absent or blank title,
// for "n/a" or "na" in any case, and for a title that sanitizes to nothing.
std::optional<std::string> playlist_folder_name(const std::optional<std::string>& title);

}  // namespace halvexa
