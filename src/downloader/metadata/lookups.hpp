#pragma once
// Ways of describing YouTube videos that are lighter than a full analysis:
// the oEmbed lookup, one batch yt-dlp probe, and the audio-language probe.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"
#include "downloader/metadata/base_args.hpp"
#include "downloader/metadata/context.hpp"
#include "records/video.hpp"
#include "stores/settings.hpp"

namespace halvexa {

struct AppContext;

// The oEmbed request address for a video id; the watch link goes in as one
// percent-encoded component.
std::string oembed_request_url(std::string_view endpoint, std::string_view video_id);

// The record an oEmbed answer describes; none when the body is not JSON or
// has no non-empty "title" string. The HTTP status is not looked at.
std::optional<VideoItem> video_from_oembed_answer(std::string_view video_id, std::string_view body);

struct OembedLookup {
  std::string link;  // as handed in
  std::optional<VideoItem> video;
};

// One lookup; never fails: every failure gives the link without a record.
// A link without a video id sends no request.
OembedLookup lookup_oembed(const std::string& link, const http::Client& client,
                           std::string_view endpoint = default_oembed_endpoint(),
                           std::stop_token stop = {});

// Lookups of several links at once on one connection pool; the answer holds
// one entry per link, in the order of `links`.
std::vector<OembedLookup> lookup_oembed_all(const std::vector<std::string>& links,
                                            const http::Client& client,
                                            std::string_view endpoint = default_oembed_endpoint(),
                                            std::stop_token stop = {});

// The arguments of a batch probe, after the base arguments.
std::vector<std::string> probe_batch_args();

// The time a batch probe of `link_count` links may take.
std::chrono::milliseconds probe_batch_timeout(const AnalysisTimeouts& timeouts,
                                              std::size_t link_count);

// The most link bytes one probe's command line carries; far below the
// system's limit on a command line (ARG_MAX), which ~40,000 links exceed.
inline constexpr std::size_t kProbeBatchMaxLinkBytes = 256 * 1024;

// `links` cut, in order, into runs whose links take at most `max_bytes`
// (one link a run when a single link is longer).
std::vector<std::vector<std::string>> probe_batch_chunks(const std::vector<std::string>& links,
                                                         std::size_t max_bytes);

// yt-dlp runs for several video links, as few as the command-line bound
// allows, one after the other; the records of every video they printed, in
// their order. The error of the first failed run when no run gave a record;
// a run that fails beside others that succeed adds nothing. `stop` ends the
// current run and starts no other.
Result<std::vector<VideoItem>> probe_video_batch(const ToolPaths& tools,
                                                 const AppSettings& settings,
                                                 const std::vector<std::string>& links,
                                                 const AnalysisTimeouts& timeouts = {},
                                                 std::stop_token stop = {});

inline constexpr std::size_t kAudioProbeMaxLinks = 30;
inline constexpr std::size_t kAudioProbeChunk = 4;

// The audio languages of up to 30 distinct YouTube video links, probed four
// at a time; a chunk that fails adds nothing.
Result<std::vector<AudioProbeResult>> probe_audio_languages(const AppContext& context,
                                                            const std::vector<std::string>& links,
                                                            std::stop_token stop = {});

}  // namespace halvexa
