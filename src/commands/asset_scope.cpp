/*
 * Decides which local files may be served, and works out the address, content type and byte range
 * for serving one. allow_file and resolve both reduce a path to its canonical form before touching
 * the shared set, so links and ".." parts lead to the same entry, and a mutex guards each access
 * to the set. The remaining functions keep no state: asset_path_from_url_path undoes the encoding
 * of asset_url_for_path, and a decoded path still has to pass resolve.
 */
#include "commands/asset_scope.hpp"

#include <system_error>

#include "config/app_config.hpp"
#include "core/text.hpp"

namespace halvexa {

namespace fsys = std::filesystem;

bool AssetScope::allow_file(const fsys::path& path) {
  std::error_code ec;
  // Done before the lock is taken, so slow file access does not hold up other threads. canonical
  // also fails for a path that does not exist.
  fsys::path canonical = fsys::canonical(path, ec);
  if (ec || !fsys::is_regular_file(canonical, ec) || ec) return false;
  std::lock_guard lock(mu_);
  allowed_.insert(std::move(canonical));
  return true;
}

std::optional<fsys::path> AssetScope::resolve(const fsys::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  fsys::path canonical = fsys::canonical(path, ec);
  // A file that was allowed but has since been deleted ends here, although its entry is still in
  // the set.
  if (ec) return std::nullopt;
  std::lock_guard lock(mu_);
  if (!allowed_.contains(canonical)) return std::nullopt;
  return canonical;
}

bool AssetScope::empty() const {
  std::lock_guard lock(mu_);
  return allowed_.empty();
}

std::string asset_url_for_path(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(config::kAssetOrigin);
  out += '/';
  // Unsigned, so that bytes above 127 give valid indexes into hex. A space, 0x20, becomes "%20".
  for (unsigned char c : path) {
    if (text::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> asset_path_from_url_path(std::string_view url_path) {
  if (url_path.starts_with('/')) url_path.remove_prefix(1);
  std::string out;
  out.reserve(url_path.size());
  for (size_t i = 0; i < url_path.size(); ++i) {
    char c = url_path[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" is refused, while "%41" passes and gives 'A', 4
      // * 16 + 1.
      if (i + 2 >= url_path.size()) return std::nullopt;
      int hi = hex_value(url_path[i + 1]);
      int lo = hex_value(url_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so a plain NUL and "%00" are both caught; system calls would end the
    // path there.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  auto slash = file_name.rfind('/');
  // A dot before the last slash belongs to a folder, so "a.b/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext = text::to_ascii_lower(file_name.substr(dot + 1));
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Entry table[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"mkv", "video/x-matroska"},
      {"avi", "video/x-msvideo"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"wav", "audio/wav"},
      {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},
  };
  for (const auto& e : table)
    if (e.ext == ext) return e.type;
  return "application/octet-stream";
}

RangeRequest parse_range_header(std::string_view header, uint64_t size) {
  RangeRequest whole;
  std::string_view h = text::trim_ascii(header);
  if (!text::istarts_with_ascii(h, "bytes=")) return whole;
  h.remove_prefix(6);
  h = text::trim_ascii(h);
  if (h.find(',') != std::string_view::npos) return whole;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view a = text::trim_ascii(h.substr(0, dash));
  std::string_view b = text::trim_ascii(h.substr(dash + 1));
  RangeRequest out;
  out.kind = RangeKind::Partial;
  if (a.empty()) {
    // The last b bytes.
    auto n = text::parse_u64(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    uint64_t len = *n < size ? *n : size;
    // With size 1000, "bytes=-200" gives 800 to 999. A count above the size is cut to it, which
    // also keeps the subtraction from wrapping.
    out.range = {size - len, size - 1};
    return out;
  }
  auto first = text::parse_u64(a);
  if (!first) return whole;
  // Avoids wrapping below zero for an empty file, which the test against size further down then
  // makes unsatisfiable.
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = text::parse_u64(b);
    if (!l || *l < *first) return whole;
    // An end past the file is cut to its last byte: with size 1000, "bytes=900-5000" gives 900 to
    // 999.
    if (*l < last) last = *l;
  }
  if (*first >= size) return {RangeKind::Unsatisfiable, {}};
  out.range = {*first, last};
  return out;
}

}  // namespace halvexa
