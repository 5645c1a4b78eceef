#include "downloader/metadata/lookups.hpp"

#include <unordered_set>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "downloader/metadata/parse.hpp"
#include "downloader/runner/runner.hpp"
#include "shared/context.hpp"
#include "sites/errors.hpp"
#include "sites/url_rules.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

std::string oembed_request_url(std::string_view endpoint, std::string_view video_id) {
  std::string out(endpoint);
  out += "?url=";
  out += url::percent_encode(youtube_watch_url(video_id), url::EncodeSet::Component);
  out += "&format=json";
  return out;
}

std::optional<VideoItem> video_from_oembed_answer(std::string_view video_id,
                                                  std::string_view body) {
  auto parsed = json::parse(body, {json::Duplicates::LastWins});
  if (!parsed.ok()) return std::nullopt;
  const json::Value& v = *parsed;
  const std::string* title = v.get_string("title");
  if (!title || title->empty()) return std::nullopt;
  VideoItem item;
  item.id = std::string(video_id);
  item.url = youtube_watch_url(video_id);
  item.webpageUrl = item.url;
  item.title = *title;
  const std::string* thumb = v.get_string("thumbnail_url");
  item.thumbnail = thumb ? *thumb : default_thumbnail_url(video_id);
  if (const std::string* author = v.get_string("author_name")) item.uploader = *author;
  item.available = true;
  item.selected = true;
  return item;
}

OembedLookup lookup_oembed(const std::string& link, const http::Client& client,
                           std::string_view endpoint, std::stop_token stop) {
  auto id = video_id_from_text(link);
  if (!id) return {link, std::nullopt};
  auto answer = client.get(oembed_request_url(endpoint, *id), std::move(stop));
  if (!answer.ok()) return {link, std::nullopt};
  return {link, video_from_oembed_answer(*id, answer.response().body)};
}

std::vector<OembedLookup> lookup_oembed_all(const std::vector<std::string>& links,
                                            const http::Client& client, std::string_view endpoint,
                                            std::stop_token stop) {
  std::vector<OembedLookup> out;
  out.reserve(links.size());
  std::vector<std::string> requests;
  std::vector<std::string> request_ids;
  std::vector<std::size_t> request_slot;
  for (const auto& link : links) {
    out.push_back({link, std::nullopt});
    if (auto id = video_id_from_text(link)) {
      requests.push_back(oembed_request_url(endpoint, *id));
      request_ids.push_back(*id);
      request_slot.push_back(out.size() - 1);
    }
  }
  client.get_many(
      requests,
      [&](std::size_t i, http::RequestResult r) {
        if (r.ok())
          out[request_slot[i]].video = video_from_oembed_answer(request_ids[i], r.response().body);
      },
      std::move(stop));
  return out;
}

std::vector<std::string> probe_batch_args() {
  // --skip-download, --no-write-info-json and --ignore-no-formats-error are
  // in the base arguments already; each flag is passed once.
  return {"--dump-json", "--ignore-errors", "--no-playlist"};
}

std::vector<std::vector<std::string>> probe_batch_chunks(const std::vector<std::string>& links,
                                                         std::size_t max_bytes) {
  std::vector<std::vector<std::string>> chunks;
  std::size_t bytes = 0;
  for (const auto& link : links) {
    std::size_t size = link.size() + 1;  // with its terminating NUL
    if (chunks.empty() || (bytes + size > max_bytes && !chunks.back().empty())) {
      chunks.emplace_back();
      bytes = 0;
    }
    chunks.back().push_back(link);
    bytes += size;
  }
  return chunks;
}

std::chrono::milliseconds probe_batch_timeout(const AnalysisTimeouts& timeouts,
                                              std::size_t link_count) {
  return timeouts.probe_base + timeouts.probe_per_link * static_cast<int64_t>(link_count);
}

namespace {

Result<std::vector<VideoItem>> probe_one_run(const ToolPaths& tools, const AppSettings& settings,
                                             const std::vector<std::string>& links,
                                             const AnalysisTimeouts& timeouts,
                                             std::stop_token stop) {
  auto run = run_ytdlp_capture(tools, settings, false, probe_batch_args(), links,
                               probe_batch_timeout(timeouts, links.size()), std::move(stop));
  if (!run.ok()) return std::move(run).error();
  auto values = parse_json_lines(run->stdout_text);
  if (values.empty()) return AppError::message(classify_ytdlp_error(run->stderr_text, false));

  // yt-dlp prints nothing for a link that failed under --ignore-errors, so a
  // value is paired with the link of its own video id, not with the link at
  // its position; by position only when every link printed a value.
  std::vector<std::optional<std::string>> link_ids;
  link_ids.reserve(links.size());
  for (const auto& link : links) link_ids.push_back(video_id_from_text(link));
  std::vector<VideoItem> records;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string_view source;
    const std::string* id = values[i].get_string("id");
    bool matched = false;
    if (id) {
      for (std::size_t k = 0; k < links.size(); ++k) {
        if (link_ids[k] && *link_ids[k] == *id) {
          source = links[k];
          matched = true;
          break;
        }
      }
    }
    if (!matched && values.size() == links.size()) source = links[i];
    auto parsed = parse_playlist_json(values[i], source);
    for (auto& v : parsed.videos) records.push_back(std::move(v));
  }
  if (records.empty() && run->status != 0)
    return AppError::message(classify_ytdlp_error(run->stderr_text, false));
  return records;
}

}  // namespace

Result<std::vector<VideoItem>> probe_video_batch(const ToolPaths& tools,
                                                 const AppSettings& settings,
                                                 const std::vector<std::string>& links,
                                                 const AnalysisTimeouts& timeouts,
                                                 std::stop_token stop) {
  std::vector<VideoItem> records;
  std::optional<AppError> first_error;
  for (const auto& chunk : probe_batch_chunks(links, kProbeBatchMaxLinkBytes)) {
    if (stop.stop_requested()) {
      if (!first_error) first_error = AppError::message(std::string(kCaptureStoppedText));
      break;
    }
    auto run = probe_one_run(tools, settings, chunk, timeouts, stop);
    if (!run.ok()) {
      if (!first_error) first_error = run.error();
      continue;
    }
    for (auto& v : *run) records.push_back(std::move(v));
  }
  if (records.empty() && first_error) return std::move(*first_error);
  return records;
}

Result<std::vector<AudioProbeResult>> probe_audio_languages(const AppContext& context,
                                                            const std::vector<std::string>& links,
                                                            std::stop_token stop) {
  AppSettings settings = load_settings(context.env);
  auto tools = resolve_analysis_tools(context.tools);
  if (!tools.ok()) return std::move(tools).error();

  std::vector<std::string> taken;
  std::unordered_set<std::string> seen;
  for (const auto& link : links) {
    if (taken.size() >= kAudioProbeMaxLinks) break;
    if (!is_youtube_url(link)) continue;
    std::string normalized = normalize_youtube_url(link);
    if (is_playlist_url(normalized) || !seen.insert(normalized).second) continue;
    taken.push_back(std::move(normalized));
  }

  std::vector<AudioProbeResult> results;
  for (std::size_t start = 0; start < taken.size(); start += kAudioProbeChunk) {
    std::size_t end = std::min(taken.size(), start + kAudioProbeChunk);
    std::vector<std::string> chunk(taken.begin() + static_cast<std::ptrdiff_t>(start),
                                   taken.begin() + static_cast<std::ptrdiff_t>(end));
    if (stop.stop_requested()) return AppError::message(std::string(kCaptureStoppedText));
    auto records = probe_video_batch(*tools, settings, chunk, context.analysis.timeouts, stop);
    if (!records.ok()) continue;
    for (auto& v : *records) results.push_back({v.id, std::move(v.audioLanguages)});
  }
  return results;
}

}  // namespace halvexa
