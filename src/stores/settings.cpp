/*
 * Loads the settings as defaults, overlaid by the file when it parses, then corrected; saves them
 * as given. read_settings does the work of loading, and load_settings turns its one failure, an
 * unreadable file, into corrected defaults. Corrections touch only the copy in memory, so a value
 * out of range stays in the file until a save replaces it.
 */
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

// Also completes older files: an absent `audioOnlyFormat` or shortcut is read as an empty string,
// and becomes "mp3" or the default shortcut here.
void normalize_settings(AppSettings& s) {
  if (s.cardGlowWidth != "thin" && s.cardGlowWidth != "medium" && s.cardGlowWidth != "thick")
    s.cardGlowWidth = default_card_glow_width();
  if (s.audioOnlyFormat != "mp3" && s.audioOnlyFormat != "m4a") s.audioOnlyFormat = "mp3";
  if (is_blank(s.shortcutDownloadVideo))
    s.shortcutDownloadVideo = std::string(kDefaultShortcutVideo);
  if (is_blank(s.shortcutDownloadAudio))
    s.shortcutDownloadAudio = std::string(kDefaultShortcutAudio);
}

namespace {

// Holds the corrections made on loading alone; the folder one needs `env`, which
// normalize_settings does not get. A parallelDownloads of 0 becomes 1, and 5 becomes 2.
void apply_load_corrections(const Env& env, AppSettings& s) {
  if (s.parallelDownloads == 0) s.parallelDownloads = 1;
  if (s.parallelDownloads > 2) s.parallelDownloads = 2;
  if (is_blank(s.downloadDirectory)) s.downloadDirectory = default_download_dir(env);
  normalize_settings(s);
}

}  // namespace

Result<AppSettings> read_settings(const Env& env) {
  AppSettings s = default_settings(env);
  if (auto path = settings_path(env)) {
    // Saves replace the file by a rename, so a read needs no lock.
    auto content = fs::read_file_if_exists(*path);
    if (!content) return std::move(content).error();
    if (content->has_value()) {
      // Text that does not parse leaves the defaults in `s` whole; no single field is taken from
      // it.
      if (auto read = visit_app_settings_text(**content)) s = std::move(read).value();
    }
  }
  apply_load_corrections(env, s);
  return s;
}

AppSettings load_settings(const Env& env) {
  if (auto read = read_settings(env)) return std::move(read).value();
  AppSettings s = default_settings(env);
  apply_load_corrections(env, s);
  return s;
}

Status save_settings_file(const Env& env, const AppSettings& settings, const StoreWait& wait) {
  auto path = settings_path(env);
  if (!path) return std::move(path).error();
  std::string bytes = serialize_app_settings_pretty(settings);
  // Held until the function returns, so the check of the current file and its replacement are one
  // step for other savers.
  auto lock = lock_store(*path, wait);
  if (!lock) return std::move(lock).error();
  // A file that loads would ignore is kept aside rather than overwritten, so
  // a hand edit gone wrong can still be recovered.
  auto current = fs::read_file_if_exists(*path);
  // A file that could not be read may hold every choice of the user: it is
  // neither set aside nor written over.
  if (!current) return std::move(current).error();
  bool damaged = false;
  // An empty or blank file holds nothing to recover, so it is overwritten without a copy.
  if (current->has_value() && !text::trim_ascii(**current).empty())
    damaged = !visit_app_settings_text(**current);
  if (damaged) {
    // If the move fails the save stops here, before the write could replace the only copy.
    if (auto st = keep_damaged_file(*path); !st) return st;
  }
  return fs::atomic_write_file(*path, bytes);
}

}  // namespace halvexa
