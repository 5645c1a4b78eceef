#pragma once
// The watched-playlist check: every watched playlist is analysed again, the
// ids of videos not seen before are recorded, and each playlist with new
// videos is announced (a notice and watch://new) and, when it asks for it,
// queued. One check runs at a time, whether from the background loop or
// from the command.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "records/video.hpp"
#include "shared/tasks.hpp"
#include "watch/watch_records.hpp"

namespace halvexa {

struct AppContext;
class DownloadQueue;

inline constexpr std::string_view kNoticeNewVideos = "New videos";

// "{n} new video(s) in {title}".
std::string new_videos_notice_body(std::size_t count, std::string_view title);

// Records one check of the playlist `id` in the store: its check time, the
// title the analysis reports for this id, and the ids of its new available
// videos, which the outcome lists with the playlist's id and title. No
// outcome when the store or the playlist is paused or the playlist is gone
// (nothing changes then), when there is no result, or when nothing is new.
std::optional<WatchNewPayload> apply_watch_check(WatchStore& store, std::string_view id,
                                                 const AnalyzeResult* result);
// The same on the stored file, under the store's lock; the file is saved
// whatever was found, and a failed save drops the outcome.
Result<std::optional<WatchNewPayload>> watch_store_apply_check(const Env& env, std::string_view id,
                                                               const AnalyzeResult* result);

// Analyses one playlist link; analyze_inputs with this one link.
using PlaylistAnalyzer = std::function<Result<AnalyzeResult>(
    const AppContext&, const std::string& url, std::stop_token)>;

struct WatchCheckOptions {
  // analyze_inputs when empty.
  PlaylistAnalyzer analyze;
};

// One whole check under the check lock. New videos of a playlist with
// automatic download are handed to `queue` (none when it is null). Returns
// what was found in store order, or the first store failure. A stop ends
// the wait for the lock or the check after the running analysis, and
// nothing of that analysis is recorded.
Result<std::vector<WatchNewPayload>> run_watch_check(const AppContext& context,
                                                     DownloadQueue* queue,
                                                     std::stop_token stop = {},
                                                     const WatchCheckOptions& options = {});

// Sleeps for the time given unless stopped first; false when stopped.
using LoopSleeper = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

struct WatchLoopOptions {
  std::chrono::milliseconds first_delay{15'000};
  // Counted from the end of each check.
  std::chrono::milliseconds period{1'200'000};
  // Waits on the stop token when empty.
  LoopSleeper sleep;
  WatchCheckOptions check;
};

// The background check: the first after `first_delay`, then one `period`
// after each check ends, until stopped. What a check answers is dropped; its
// notices and events are its only output.
void watch_loop(const AppContext& context, std::shared_ptr<DownloadQueue> queue,
                std::stop_token stop, const WatchLoopOptions& options = {});

// Starts watch_loop as a task of the context's group with the context's
// download queue.
TaskHandle start_watch_loop(AppContext& context, WatchLoopOptions options = {});

}  // namespace halvexa
