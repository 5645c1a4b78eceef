/*
 * Builds the yt-dlp arguments that do not concern file names: the common ones, with cookies and
 * the YouTube extractor settings, and those for post-processing. common_download_args is the only
 * builder here that can fail, when cookies are asked for from an unknown browser. Options and
 * their values are separate elements of the returned lists. The overloads without a runtime pass
 * on the result of cached_js_runtime.
 */
#include "downloader/download/ytdlp_args.hpp"

#include <array>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "sites/url_rules.hpp"

namespace halvexa {

namespace {

// The browsers whose cookies yt-dlp can read.
constexpr std::array<std::string_view, 9> kCookieBrowsers = {
    "brave", "chrome", "chromium", "edge", "firefox", "opera", "safari", "vivaldi", "whale"};

// Matched exactly and in lower case by collect_sponsorblock_categories; a category missing here
// never reaches yt-dlp.
constexpr std::array<std::string_view, 8> kSponsorblockCategories = {
    "sponsor", "intro", "outro", "selfpromo", "interaction", "preview", "filler", "music_offtopic"};

std::string join_commas(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out.push_back(',');
    out += item;
  }
  return out;
}

}  // namespace

// common_download_args adds these for every job without looking at its site; the "youtube:" prefix
// limits the extractor arguments to that extractor. The runtime goes in as "name:path", and
// without one yt-dlp is left to its own default.
std::vector<std::string> youtube_extractor_args(const std::optional<JsRuntime>& runtime) {
  std::vector<std::string> args = {"--remote-components", "ejs:github", "--extractor-args",
                                   "youtube:player_client=web_embedded,mweb"};
  if (runtime) {
    args.emplace_back("--js-runtimes");
    args.push_back(runtime->name + ":" + fs::path_text(runtime->path));
  }
  return args;
}

std::vector<std::string> youtube_extractor_args() {
  return youtube_extractor_args(cached_js_runtime());
}

// The setting may carry a keyring or profile after the browser, so only the part before the first
// "+" or ":" is compared: "Firefox:work" is checked as "firefox". Without either sign the whole
// value is compared, and an empty value is unknown.
bool is_known_cookie_browser(std::string_view value) {
  std::string name = text::to_ascii_lower(value.substr(0, value.find_first_of("+:")));
  for (auto browser : kCookieBrowsers)
    if (name == browser) return true;
  return false;
}

Result<std::vector<std::string>> common_download_args(const ToolPaths& tools,
                                                      const AppSettings& settings,
                                                      const std::optional<JsRuntime>& runtime) {
  // In any other mode the browser setting is neither checked nor used.
  bool cookies = settings.authMode == "browser";
  // Refused here, with a message, rather than by yt-dlp in each of the job's
  // attempts.
  if (cookies && !is_known_cookie_browser(settings.browser))
    return AppError::message(std::string(kUnknownCookieBrowserMessage));
  // No "--windows-filenames": on Linux it would rewrite the user's own folder
  // names; the names made here are already safe for FAT and NTFS drives.
  std::vector<std::string> args = {"--ignore-config",
                                   "--encoding",
                                   "utf-8",
                                   "--no-color",
                                   "--newline",
                                   "--progress",
                                   "--no-mtime",
                                   "--retries",
                                   "10",
                                   "--fragment-retries",
                                   "10",
                                   "--extractor-retries",
                                   "3",
                                   "--retry-sleep",
                                   "http:5",
                                   "--socket-timeout",
                                   "30",
                                   "--trim-filenames",
                                   "180",
                                   "--ffmpeg-location",
                                   fs::path_text(tools.ffmpeg)};
  for (auto& a : youtube_extractor_args(runtime)) args.push_back(std::move(a));
  if (cookies) {
    args.emplace_back("--cookies-from-browser");
    // Passed as stored, with any keyring or profile part, although only the browser's name was
    // checked above.
    args.push_back(settings.browser);
  }
  return args;
}

Result<std::vector<std::string>> common_download_args(const ToolPaths& tools,
                                                      const AppSettings& settings) {
  return common_download_args(tools, settings, cached_js_runtime());
}

// Turns the embedding, subtitle and SponsorBlock settings into options. A sound job gets no
// subtitle options whatever the settings say, and a setting that is off adds nothing.
std::vector<std::string> build_postprocess_args(const AppSettings& settings,
                                                const DownloadJob& job) {
  std::vector<std::string> args;
  bool mp3 = job.format == "mp3";
  if (settings.embedMetadata) args.emplace_back("--embed-metadata");
  if (settings.embedThumbnail) {
    args.emplace_back("--embed-thumbnail");
    if (mp3) args.insert(args.end(), {"--convert-thumbnails", "jpg"});
  }
  if (settings.embedChapters) args.emplace_back("--embed-chapters");
  if (!mp3) {
    std::string language(text::trim(settings.subtitleLanguage));
    // A blank language would leave "--sub-langs" with an empty value, so English stands in.
    if (language.empty()) language = "en";
    const std::string& mode = settings.subtitles;
    // "language" asks for the uploaded subtitles and adds the automatic ones only if the settings
    // want them, while "auto" asks for the automatic ones alone. Both are limited to the one
    // language setting.
    if (mode == "language") {
      args.emplace_back("--write-subs");
      if (settings.writeAutoSubtitles) args.emplace_back("--write-auto-subs");
      args.insert(args.end(), {"--sub-langs", language});
    } else if (mode == "auto") {
      args.insert(args.end(), {"--write-auto-subs", "--sub-langs", language});
    } else if (mode == "all") {
      // yt-dlp lists a live stream's chat replay as a subtitle track named "live_chat"; the minus
      // sign takes it out of "all".
      args.insert(args.end(), {"--write-subs", "--sub-langs", "all,-live_chat"});
    }
    if (settings.embedSubtitles && mode != "off") args.emplace_back("--embed-subs");
  }
  // The SponsorBlock options go only to YouTube jobs. Each list is filtered first, and one with no
  // known category left adds no option: "sponsor" and "bogus" give just "sponsor", while "bogus"
  // alone gives nothing.
  if (detect_site(job.url) == Site::YouTube) {
    auto remove = collect_sponsorblock_categories(settings.sponsorblockRemove);
    if (!remove.empty()) args.insert(args.end(), {"--sponsorblock-remove", join_commas(remove)});
    auto mark = collect_sponsorblock_categories(settings.sponsorblockMark);
    if (!mark.empty()) args.insert(args.end(), {"--sponsorblock-mark", join_commas(mark)});
  }
  return args;
}

// Keeps the order of the entries and any duplicates. Blanks around an entry are trimmed, so "
// intro " counts as "intro", but case matters and "Intro" is left out.
std::vector<std::string> collect_sponsorblock_categories(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    auto name = text::trim(entry);
    for (auto category : kSponsorblockCategories)
      if (name == category) {
        out.emplace_back(name);
        break;
      }
  }
  return out;
}

}  // namespace halvexa
