/*
 * Turns the folder paths that core/paths works out into folders that exist, and builds the
 * download-archive file name from format and quality.
 */
#include "stores/app_dirs.hpp"

#include "core/fs.hpp"
#include "core/text.hpp"

namespace halvexa {

namespace {

// Passes a failed lookup through unchanged, so callers can hand over the resolver's result without
// testing it.
Result<std::filesystem::path> ensure(Result<std::filesystem::path> dir) {
  if (!dir) return dir;
  if (auto st = fs::create_dirs(*dir); !st) return std::move(st).error();
  return dir;
}

}  // namespace

Result<std::filesystem::path> ensure_app_data_dir(const Env& env) {
  return ensure(app_data_dir(env));
}

Result<std::filesystem::path> ensure_app_config_dir(const Env& env) {
  return ensure(app_config_dir(env));
}

Result<std::filesystem::path> ensure_app_local_data_dir(const Env& env) {
  return ensure(app_local_data_dir(env));
}

// The lookup is tested here because "temp" can only be joined to a path that was found; ensure
// then creates both levels.
Result<std::filesystem::path> app_temp_dir(const Env& env) {
  auto local = app_local_data_dir(env);
  if (!local) return local;
  return ensure(*local / "temp");
}

std::string archive_quality_key(std::string_view quality) {
  std::string key;
  for (char c : quality)
    if (text::is_ascii_alnum(c)) key += c;
  if (key.empty()) key = "best";
  return key;
}

Result<std::filesystem::path> download_archive_path(const Env& env, std::string_view format,
                                                    std::string_view quality) {
  auto dir = ensure_app_data_dir(env);
  if (!dir) return dir;
  // Any format other than "mp3" shares the mp4 archive. Quality "1080p" with "mp4" gives
  // "download-archive-mp4-1080p.txt".
  std::string name = format == "mp3" ? "download-archive-mp3-" : "download-archive-mp4-";
  name += archive_quality_key(quality);
  name += ".txt";
  return *dir / name;
}

}  // namespace halvexa
