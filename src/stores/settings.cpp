#include "stores/settings.hpp"

#include <mutex>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace halvexa {

namespace {

// Held by every read and every replacement of settings.json in this process.
std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}

// The value a reader starts from: what an absent later field reads as. The
// required fields are always overwritten by a successful read.
AppSettings absent_fields_base() {
  AppSettings s;
  s.audioOnlyFormat.clear();
  s.writeAutoSubtitles = false;
  s.embedChapters = false;
  s.sponsorblockRemove.clear();
  s.sponsorblockMark.clear();
  s.globalShortcutsEnabled = false;
  s.shortcutDownloadVideo.clear();
  s.shortcutDownloadAudio.clear();
  s.rightsNoticeAccepted = false;
  s.cardGlow = true;
  s.cardGlowWidth = default_card_glow_width();
  return s;
}

bool is_blank(std::string_view s) {
  return text::trim(s).empty();
}

}  // namespace

std::string default_card_glow_width() {
  return "thick";
}

Result<AppSettings> visit_app_settings(const json::Value& value) {
  AppSettings out = absent_fields_base();
  std::string err;
  if (!json::Codec<AppSettings>::read(value, out, err)) return AppError::json(std::move(err));
  return out;
}

Result<AppSettings> visit_app_settings_text(std::string_view text) {
  auto parsed = json::parse(text, {json::Duplicates::Keep});
  if (!parsed) return std::move(parsed).error();
  return visit_app_settings(*parsed);
}

std::string serialize_app_settings(const AppSettings& settings) {
  return json::to_json(settings);
}

std::string serialize_app_settings_pretty(const AppSettings& settings) {
  return json::to_json_pretty(settings);
}

std::string default_download_dir(const Env& env) {
  if (auto xdg = xdg_download_dir(env)) return fs::path_text(*xdg);
  if (auto home = home_dir(env)) return fs::path_text(*home / "Downloads");
  return "Downloads";
}

AppSettings default_settings(const Env& env) {
  AppSettings s;
  s.downloadDirectory = default_download_dir(env);
  return s;
}

Result<std::filesystem::path> settings_path(const Env& env) {
  auto dir = app_config_dir(env);
  if (!dir) return std::move(dir).error();
  if (auto st = fs::create_dirs(*dir); !st) return std::move(st).error();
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
    Result<std::string> content = AppError::io("not read");
    {
      std::lock_guard lock(settings_lock());
      content = fs::read_file(*path);
    }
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
  std::lock_guard lock(settings_lock());
  return fs::atomic_write_file(*path, bytes);
}

}  // namespace halvexa
