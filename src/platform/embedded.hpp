#pragma once
// Files embedded at build time, Brotli-compressed.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvexa::platform {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  const unsigned char* data;
  size_t size;           // stored bytes
  size_t original_size;  // served bytes
};

// The built page.
std::span<const EmbeddedFile> page_files();
// The application icon, one PNG per size.
std::span<const EmbeddedFile> icon_files();

// Exact-path lookup.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);
// The original bytes; nothing when the stored data is corrupt.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace halvexa::platform
