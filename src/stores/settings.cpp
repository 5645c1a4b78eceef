#include "stores/settings.hpp"

#include "core/fs.hpp"
#include "core/text.hpp"
#include "stores/app_dirs.hpp"
#include "stores/store_files.hpp"

namespace halvexa {

namespace {

bool is_blank(std::string_view s) {
  return text::trim(s).empty();
}

}  // namespace

std::string default_card_glow_width() {
  return "thick";
}

Result<AppSettings> visit_app_settings(const json::Value& value) {
  return json::from_value<AppSettings>(value);
}

Result<AppSettings> visit_app_settings_text(std::string_view text) {
  return json::from_text<AppSettings>(text);
}

std::string serialize_app_settings(const AppSettings& settings) {
  return json::to_json(settings);
}

std::string serialize_app_settings_pretty(const AppSettings& settings) {
  return json::to_json_pretty(settings);
}

std::string default_download_dir(const Env& env) {
  if (auto dir = user_download_dir(env)) return fs::path_text(*dir);
  return "Downloads";
}

AppSettings default_settings(const Env& env) {
  AppSettings s;
  s.downloadDirectory = default_download_dir(env);
  return s;
}

Result<std::filesystem::path> settings_path(const Env& env) {
  auto dir = ensure_app_config_dir(env);
  if (!dir) return dir;
  return *dir / "settings.json";
}

void normalize_settings(AppSettings& s) {
  if (s.cardGlowWidth != "thin" && s.cardGlowWidth != "medium" && s.cardGlowWidth != "thick")
    s.cardGlowWidth = default_card_glow_width();
  if (s.audioOnlyFormat != "mp3" && s.audioOnlyFormat != "m4a") s.audioOnlyFormat = "mp3";
  if (is_blank(s.shortcutDownloadVideo))
    s.shortcutDownloadVideo = std::string(kDefaultShortcutVideo);
  if (is_blank(s.shortcutDownloadAudio))
    s.shortcutDownloadAudio = std::string(kDefaultShortcutAudio);
}

AppSettings load_settings(const Env& env) {
  AppSettings s = default_settings(env);
  if (auto path = settings_path(env)) {
    // Saves replace the file by a rename, so a read needs no lock.
    auto content = fs::read_file(*path);
    if (content) {
      if (auto read = visit_app_settings_text(*content)) s = std::move(read).value();
    }
  }
  if (s.parallelDownloads == 0) s.parallelDownloads = 1;
  if (s.parallelDownloads > 2) s.parallelDownloads = 2;
  if (is_blank(s.downloadDirectory)) s.downloadDirectory = default_download_dir(env);
  normalize_settings(s);
  return s;
}

Status save_settings_file(const Env& env, const AppSettings& settings) {
  auto path = settings_path(env);
  if (!path) return std::move(path).error();
  std::string bytes = serialize_app_settings_pretty(settings);
  auto lock = lock_store(*path);
  if (!lock) return std::move(lock).error();
  // A file that loads would ignore is kept aside rather than overwritten, so
  // a hand edit gone wrong can still be recovered.
  auto current = fs::read_file_if_exists(*path);
  bool damaged = !current;
  if (current && current->has_value() && !text::trim_ascii(**current).empty())
    damaged = !visit_app_settings_text(**current);
  if (damaged) {
    if (auto st = keep_damaged_file(*path); !st) return st;
  }
  return fs::atomic_write_file(*path, bytes);
}

}  // namespace halvexa
