#include "downloader/download/finished_file.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "core/text.hpp"

namespace halvexa {

namespace {

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view suffix) { return s.ends_with(suffix); });
}

}  // namespace

bool is_intermediate_file(std::string_view path) {
  std::string_view name = path;
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < path.size() &&
      text::is_valid_utf8(path.substr(slash + 1)))
    name = path.substr(slash + 1);
  if (ends_with_any(text::to_ascii_lower(name), {".part", ".ytdl", ".temp"})) return true;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view stem = name.substr(0, dot);
  size_t f = stem.find(".f");
  if (f == std::string_view::npos) return false;
  std::string_view digits = stem.substr(f + 2);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), text::is_ascii_digit);
}

bool is_acceptable_output(std::string_view path, std::string_view format) {
  if (text::trim(path).empty() || is_intermediate_file(path)) return false;
  std::string lower = text::to_ascii_lower(path);
  if (format == "mp3") return ends_with_any(lower, {".mp3", ".m4a"});
  return ends_with_any(lower, {".mp4", ".mkv", ".webm", ".mov"});
}

}  // namespace halvexa
