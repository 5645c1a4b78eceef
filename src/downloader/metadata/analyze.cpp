#include "downloader/metadata/analyze.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "downloader/metadata/base_args.hpp"
#include "downloader/metadata/lookups.hpp"
#include "downloader/metadata/parse.hpp"
#include "downloader/runner/runner.hpp"
#include "records/events.hpp"
#include "shared/context.hpp"
#include "sites/errors.hpp"
#include "sites/url_rules.hpp"
#include "stores/settings.hpp"

namespace halvexa {
namespace {

// --skip-download, --no-write-info-json and --ignore-no-formats-error come
// with the base arguments; each flag is passed once.
std::vector<std::string> playlist_run_args() {
  return {"--dump-json",     "--flat-playlist",  "--lazy-playlist",          "--yes-playlist",
          "--ignore-errors", "--extractor-args", "youtubetab:skip=authcheck"};
}

std::vector<std::string> site_run_args() {
  return {"--dump-single-json", "--no-playlist"};
}

std::vector<std::string> search_run_args() {
  return {"--dump-json", "--flat-playlist", "--ignore-errors", "--playlist-end", "10"};
}

// The working state of one call.
class Analysis {
 public:
  Analysis(const AppContext& context, AppSettings settings, ToolPaths tools, std::stop_token stop)
      : app_(context),
        ctx_(context.analysis),
        settings_(std::move(settings)),
        tools_(std::move(tools)),
        stop_(std::move(stop)) {}

  Result<AnalyzeResult> run(const std::vector<std::string>& urls,
                            const std::vector<std::string>& queries) {
    sort_links(urls);
    uint64_t total =
        playlist_links_.size() + single_links_.size() + site_links_.size() + queries.size();
    total_ = std::max<uint64_t>(total, 1);
    progress(1);
    // A stopped call ends between runs too; the run in progress ends at once.
    auto stopped = [&] { return stop_.stop_requested(); };
    if (!single_links_.empty()) lookup_singles();
    if (stopped()) return stopped_error();
    if (fatal_) return std::move(*fatal_);
    if (!member_positions_.empty()) place_watch_videos_members();
    for (std::size_t i = 0; i < playlist_links_.size(); ++i) {
      if (stopped()) return stopped_error();
      progress(single_links_.size() + i + 1);
      run_playlist(playlist_links_[i]);
      if (fatal_) return std::move(*fatal_);
    }
    for (const auto& link : site_links_) {
      if (stopped()) return stopped_error();
      run_site(link);
      if (fatal_) return std::move(*fatal_);
    }
    for (const auto& query : queries) {
      if (stopped()) return stopped_error();
      run_search(query);
      if (fatal_) return std::move(*fatal_);
    }
    if (stopped()) return stopped_error();
    return std::move(result_);
  }

 private:
  static AppError stopped_error() { return AppError::message(std::string(kAnalysisStoppedText)); }

  // A failure that every later run would meet too (no cookies from the
  // chosen browser) ends the analysis with its message, which the page
  // shows; any other becomes a warning.
  void warn(std::string prefix, Failure failure) {
    if (failure.kind == FailureKind::CookieBrowserMissing) {
      if (!fatal_) fatal_ = AppError::message(std::move(failure.message));
      return;
    }
    result_.warnings.push_back(std::move(prefix) + failure.message);
  }
  void warn_ytdlp(std::string prefix, std::string_view stderr_text) {
    warn(std::move(prefix), classify_ytdlp_failure(stderr_text, false));
  }
  void warn_error(std::string prefix, const AppError& error) {
    warn(std::move(prefix), {failure_kind_of(error), app_error_message(error)});
  }

  void progress(uint64_t current) {
    AnalyzeProgressPayload payload{current, total_, std::string(kAnalyzeProgressMessage)};
    emit_event(app_.host, kEventAnalyzeProgress, json::to_json(payload));
  }

  void append(VideoItem video, const std::string& key) {
    if (!seen_.insert(key).second) return;
    result_.videos.push_back(std::move(video));
  }
  void append(VideoItem video) {
    std::string key = video.id;
    append(std::move(video), key);
  }

  void sort_links(const std::vector<std::string>& urls) {
    std::unordered_set<std::string> playlist_seen;
    for (const auto& link : urls) {
      if (is_blocked_host(link)) {
        result_.warnings.emplace_back(kRefusedServiceWarning);
        result_.invalidUrls.push_back(link);
        continue;
      }
      if (is_youtube_url(link)) {
        std::string n = normalize_youtube_url(link);
        auto ids = watch_videos_ids(n);
        if (!ids.empty()) {
          int64_t position = 1;
          for (const auto& id : ids) {
            member_positions_.try_emplace(id, position++);
            single_links_.push_back(youtube_watch_url(id));
          }
        } else if (is_playlist_url(n)) {
          if (playlist_seen.insert(n).second) playlist_links_.push_back(std::move(n));
        } else {
          single_links_.push_back(std::move(n));
        }
        continue;
      }
      if (detect_site(link)) {
        std::string trimmed(text::trim(link));
        if (std::find(site_links_.begin(), site_links_.end(), trimmed) == site_links_.end())
          site_links_.push_back(std::move(trimmed));
        continue;
      }
      result_.invalidUrls.push_back(link);
    }
  }

  std::optional<int64_t> member_position(const std::string& id) const {
    auto it = member_positions_.find(id);
    if (it == member_positions_.end()) return std::nullopt;
    return it->second;
  }

  void lookup_singles() {
    http::ClientOptions options;
    options.total_timeout = ctx_.timeouts.oembed;
    options.max_body_bytes = 1024 * 1024;  // an oEmbed answer is a few hundred bytes
    options.ca_file = ctx_.ca_file;
    http::Client client(options);

    // Results are taken in the order of the links, so the answer does not
    // depend on which lookup happened to finish first.
    std::vector<std::string> failed;
    for (auto& lookup : lookup_oembed_all(single_links_, client, ctx_.oembed_endpoint, stop_)) {
      if (lookup.video)
        append(std::move(*lookup.video));
      else
        failed.push_back(std::move(lookup.link));
    }
    if (failed.empty() || stop_.stop_requested()) return;

    auto probed = probe_video_batch(tools_, settings_, failed, ctx_.timeouts, stop_);
    if (probed.ok()) {
      for (auto& v : *probed) append(std::move(v));
    } else {
      warn_error("", probed.error());
      if (fatal_) return;
    }
    for (const auto& link : failed) {
      auto id = video_id_from_text(link);
      if (!id || seen_.count(*id)) continue;
      append(fallback_video_item(*id, member_position(*id)));
    }
  }

  void place_watch_videos_members() {
    for (auto& v : result_.videos) {
      if (v.playlistId) continue;
      if (auto pos = member_position(v.id)) {
        v.playlistId = std::string(kWatchVideosPlaylistId);
        v.playlistTitle = std::string(kPlaylistFallbackTitle);
        v.playlistIndex = *pos;
      }
    }
    // Walk the members by position so that the placeholders come out in a
    // fixed order.
    std::vector<std::pair<int64_t, std::string>> members;
    for (const auto& [id, pos] : member_positions_) members.emplace_back(pos, id);
    std::sort(members.begin(), members.end());
    for (const auto& [pos, id] : members)
      if (!seen_.count(id)) append(fallback_video_item(id, pos));

    std::stable_sort(result_.videos.begin(), result_.videos.end(),
                     [](const VideoItem& a, const VideoItem& b) {
                       constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
                       return a.playlistIndex.value_or(kLast) < b.playlistIndex.value_or(kLast);
                     });
    result_.playlists.push_back(PlaylistSummary{std::string(kWatchVideosPlaylistId),
                                                std::string(kPlaylistFallbackTitle),
                                                member_positions_.size()});
  }

  void run_playlist(const std::string& link) {
    auto run = run_ytdlp_capture(tools_, settings_, true, playlist_run_args(), {link},
                                 ctx_.timeouts.playlist, stop_);
    if (!run.ok()) {
      warn_error("", run.error());
      return;
    }
    if (run->status != 0 && run->stdout_text.find('{') == std::string::npos) {
      warn_ytdlp("", run->stderr_text);
      return;
    }
    auto values = parse_json_lines(run->stdout_text);
    if (values.empty()) {
      warn_ytdlp("", run->stderr_text);
      return;
    }
    auto parsed = parse_ytdlp_entries(values, link);
    if (parsed.playlist) result_.playlists.push_back(std::move(*parsed.playlist));
    for (auto& v : parsed.videos) {
      std::string key = v.playlistId && !v.playlistId->empty() ? *v.playlistId + "::" + v.id : v.id;
      append(std::move(v), key);
    }
  }

  void run_site(const std::string& link) {
    auto site = detect_site(link);
    std::string prefix = std::string(site ? site_display_name(*site) : "") + ": ";
    auto run = run_ytdlp_capture(tools_, settings_, false, site_run_args(), {link},
                                 ctx_.timeouts.site, stop_);
    if (!run.ok()) {
      warn_error(prefix, run.error());
      return;
    }
    if (run->status != 0 && run->stdout_text.find('{') == std::string::npos) {
      warn_ytdlp(prefix, run->stderr_text);
      return;
    }
    auto value = extract_json_object(run->stdout_text);
    if (!value.ok()) {
      warn_error(prefix, value.error());
      return;
    }
    append(parse_site_video(*value, link));
  }

  void run_search(const std::string& query) {
    std::string_view words = text::trim(query);
    if (words.empty()) return;
    auto run = run_ytdlp_capture(tools_, settings_, false, search_run_args(),
                                 {build_search_query(words)}, ctx_.timeouts.search, stop_);
    if (!run.ok()) {
      warn_error("", run.error());
      return;
    }
    auto values = parse_json_lines(run->stdout_text);
    if (values.empty()) {
      warn_ytdlp("", run->stderr_text);
      return;
    }
    std::vector<VideoItem> found;
    for (const auto& value : values) {
      // yt-dlp lists search results as a playlist named after the query,
      // which the records keep (with their place in it).
      for (auto& v : parse_playlist_json(value, "").videos)
        if (v.available) found.push_back(std::move(v));
    }
    if (run->status != 0 && found.empty()) {
      warn_ytdlp("", run->stderr_text);
      return;
    }
    for (auto& v : found) append(std::move(v));
  }

  const AppContext& app_;
  const AnalysisContext& ctx_;
  AppSettings settings_;
  ToolPaths tools_;
  std::stop_token stop_;
  uint64_t total_ = 1;

  std::vector<std::string> single_links_;
  std::vector<std::string> playlist_links_;
  std::vector<std::string> site_links_;
  std::unordered_map<std::string, int64_t> member_positions_;
  std::unordered_set<std::string> seen_;
  AnalyzeResult result_;
  std::optional<AppError> fatal_;
};

}  // namespace

Result<AnalyzeResult> analyze_inputs(const AppContext& context,
                                     const std::vector<std::string>& urls,
                                     const std::vector<std::string>& queries,
                                     std::stop_token stop) {
  AppSettings settings = load_settings(context.env);
  auto tools = resolve_analysis_tools(context.tools);
  if (!tools.ok()) return std::move(tools).error();
  Analysis analysis(context, std::move(settings), std::move(*tools), std::move(stop));
  return analysis.run(urls, queries);
}

}  // namespace halvexa
