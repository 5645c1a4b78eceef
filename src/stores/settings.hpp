#pragma once
// The user's settings and the store that keeps them in settings.json.
//
// Nothing is cached: every user calls load_settings when it needs a value and
// works on its own copy, so a save reaches every load that starts after it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/paths.hpp"
#include "stores/store_files.hpp"

namespace halvexa {

inline constexpr std::string_view kDefaultShortcutVideo = "CommandOrControl+Shift+D";
inline constexpr std::string_view kDefaultShortcutAudio = "CommandOrControl+Shift+M";

// The member initialisers are the defaults, except `downloadDirectory`, which
// default_settings fills from the user's folders.
struct AppSettings {
  std::string theme = "dark";
  std::string language = "en";
  std::string downloadDirectory;
  uint32_t parallelDownloads = 2;
  bool skipExisting = true;
  bool createPlaylistFolder = true;
  std::string defaultFormat = "mp4";
  std::string defaultQuality = "1080";
  bool embedMetadata = true;
  bool embedThumbnail = false;
  std::string subtitles = "off";
  std::string subtitleLanguage = "en";
  bool embedSubtitles = false;
  std::string authMode = "none";
  std::string browser = "chrome";
  bool enableTechnicalLogs = false;
  bool debugMode = false;
  // Fields added after the first release: a file without them still loads.
  std::string audioOnlyFormat = "mp3";
  bool writeAutoSubtitles = false;
  bool embedChapters = true;
  std::vector<std::string> sponsorblockRemove;
  std::vector<std::string> sponsorblockMark;
  bool globalShortcutsEnabled = false;
  std::string shortcutDownloadVideo = std::string(kDefaultShortcutVideo);
  std::string shortcutDownloadAudio = std::string(kDefaultShortcutAudio);
  bool rightsNoticeAccepted = false;
  bool cardGlow = true;
  std::string cardGlowWidth = "thick";

  bool operator==(const AppSettings&) const = default;
};

// The fallback of an absent `cardGlowWidth`, also its default.
std::string default_card_glow_width();

// Reads a record from a parsed command argument or from a file's text (where a
// repeated key is refused). Absent later fields take their fixed fallbacks.
Result<AppSettings> visit_app_settings(const json::Value& value);
Result<AppSettings> visit_app_settings_text(std::string_view text);

// Compact form for command answers; pretty form for the file.
std::string serialize_app_settings(const AppSettings& settings);
std::string serialize_app_settings_pretty(const AppSettings& settings);

// XDG_DOWNLOAD_DIR from user-dirs.dirs, else $HOME/Downloads, else the relative
// "Downloads"; neither tested nor created.
std::string default_download_dir(const Env& env);
AppSettings default_settings(const Env& env);

// The path of settings.json; creates the configuration folder.
Result<std::filesystem::path> settings_path(const Env& env);

// Never fails and never writes the file: a missing, unreadable or invalid file
// gives the defaults. Clamps `parallelDownloads` to 1..2, fills a blank
// `downloadDirectory` and applies normalize_settings, in the copy only.
AppSettings load_settings(const Env& env);

// The same, except that a file that is there but cannot be read fails with
// its Io error: what answers the page, or writes values derived from the
// settings into another store, must not take defaults for the user's record.
// A missing path (no folder) or an invalid file still gives the defaults.
Result<AppSettings> read_settings(const Env& env);

// Fixes `cardGlowWidth`, `audioOnlyFormat` and blank shortcuts in place.
void normalize_settings(AppSettings& settings);

// Writes the record unchanged (pretty form), replacing the file atomically
// under the store's lock. A file already there that does not read as
// settings is first moved aside (settings.json.bad, then .bad.2 ...); one
// that cannot be read is left as it is and its read error returned.
Status save_settings_file(const Env& env, const AppSettings& settings, const StoreWait& wait = {});

}  // namespace halvexa

namespace halvexa::json {
template <>
struct RecordInfo<AppSettings> {
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = std::make_tuple(
      required("theme", &AppSettings::theme), required("language", &AppSettings::language),
      required("downloadDirectory", &AppSettings::downloadDirectory),
      required("parallelDownloads", &AppSettings::parallelDownloads),
      required("skipExisting", &AppSettings::skipExisting),
      required("createPlaylistFolder", &AppSettings::createPlaylistFolder),
      required("defaultFormat", &AppSettings::defaultFormat),
      required("defaultQuality", &AppSettings::defaultQuality),
      required("embedMetadata", &AppSettings::embedMetadata),
      required("embedThumbnail", &AppSettings::embedThumbnail),
      required("subtitles", &AppSettings::subtitles),
      required("subtitleLanguage", &AppSettings::subtitleLanguage),
      required("embedSubtitles", &AppSettings::embedSubtitles),
      required("authMode", &AppSettings::authMode), required("browser", &AppSettings::browser),
      required("enableTechnicalLogs", &AppSettings::enableTechnicalLogs),
      required("debugMode", &AppSettings::debugMode),
      // A file written before these fields existed reads each missing one as
      // its fixed fallback, which is not always the default.
      defaulted("audioOnlyFormat", &AppSettings::audioOnlyFormat, [] { return std::string(); }),
      defaulted("writeAutoSubtitles", &AppSettings::writeAutoSubtitles, [] { return false; }),
      defaulted("embedChapters", &AppSettings::embedChapters, [] { return false; }),
      defaulted("sponsorblockRemove", &AppSettings::sponsorblockRemove,
                [] { return std::vector<std::string>(); }),
      defaulted("sponsorblockMark", &AppSettings::sponsorblockMark,
                [] { return std::vector<std::string>(); }),
      defaulted("globalShortcutsEnabled", &AppSettings::globalShortcutsEnabled,
                [] { return false; }),
      defaulted("shortcutDownloadVideo", &AppSettings::shortcutDownloadVideo,
                [] { return std::string(); }),
      defaulted("shortcutDownloadAudio", &AppSettings::shortcutDownloadAudio,
                [] { return std::string(); }),
      defaulted("rightsNoticeAccepted", &AppSettings::rightsNoticeAccepted, [] { return false; }),
      defaulted("cardGlow", &AppSettings::cardGlow, [] { return true; }),
      defaulted("cardGlowWidth", &AppSettings::cardGlowWidth, &default_card_glow_width));
};
}  // namespace halvexa::json
