#include "downloader/download/output_names.hpp"

#include "core/text.hpp"

namespace halvexa {

namespace {

constexpr size_t kMaxFolderNameChars = 180;

bool is_replaced(char32_t cp) {
  switch (cp) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '<':
    case '>':
    case '|':
    case '"':
      return true;
    default:
      return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
  }
}

}  // namespace

std::string sanitize_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t count = 0;
  for (size_t pos = 0; pos < text.size() && count < kMaxFolderNameChars; ++count) {
    size_t start = pos;
    bool well_formed = true;
    char32_t cp = text::decode_utf8(text, pos, &well_formed);
    if (is_replaced(cp))
      out.push_back('_');
    else if (!well_formed)
      text::append_utf8(out, U'\uFFFD');
    else
      out.append(text.substr(start, pos - start));
  }
  size_t first = out.find_first_not_of(" .");
  if (first == std::string::npos) return {};
  size_t last = out.find_last_not_of(" .");
  return out.substr(first, last - first + 1);
}

std::optional<std::string> playlist_folder_name(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  auto trimmed = text::trim(*title);
  if (trimmed.empty() || text::iequals_ascii(trimmed, "n/a") || text::iequals_ascii(trimmed, "na"))
    return std::nullopt;
  auto name = sanitize_name(trimmed);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace halvexa
