#pragma once
// The local files the page may load through the asset scheme: empty at
// start, grown by the file pickers, never shrunk. Plus the pure parts of
// serving a file: its address, its content type and byte ranges.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace halvexa {

class AssetScope {
 public:
  // Adds one existing regular file by its canonical path; false (and no
  // change) for anything else. Callable from any thread.
  bool allow_file(const std::filesystem::path& path);
  // The canonical path of `path` when exactly that file is in the scope.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::set<std::filesystem::path> allowed_;
};

// The asset address of a local path: the scheme's origin, '/', and the path
// percent-encoded (so '/' becomes %2F), as the page's convertFileSrc does.
std::string asset_url_for_path(std::string_view path);
// The local path named by the path part of an asset address; nothing when
// it is not valid percent-encoding or decodes to a NUL.
std::optional<std::string> asset_path_from_url_path(std::string_view url_path);

// Content type by file name extension (ASCII case ignored);
// "application/octet-stream" for unknown ones.
std::string_view content_type_for(std::string_view file_name);

// A "Range: bytes=..." header against a file of `size` bytes.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};
enum class RangeKind { Whole, Partial, Unsatisfiable };
struct RangeRequest {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;
};
// Only a single range is honoured; an absent, malformed or multi-range header
// serves the whole file, as HTTP allows.
RangeRequest parse_range_header(std::string_view header, uint64_t size);

}  // namespace halvexa
