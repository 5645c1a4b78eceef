/*
 * Checks watched playlists for new videos, once on request or periodically in a background task.
 * For each playlist still active, run_watch_check analyses its address, merges the result into the
 * watch store, and only after that save queues downloads, notifies and emits an event. One
 * process-wide lock keeps whole checks from overlapping, while the store is updated separately for
 * each playlist. Pauses and removals made during a check are therefore noticed between playlists
 * and again at the merge.
 */
#include "watch/watch_check.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "core/json.hpp"
#include "core/time_text.hpp"
#include "downloader/metadata/analyze.hpp"
#include "downloader/queue/queue.hpp"
#include "downloader/queue/wake_signal.hpp"
#include "notify/notify.hpp"
#include "records/events.hpp"
#include "shared/context.hpp"
#include "watch/watch_store.hpp"

namespace halvexa {

namespace {

// One holder at a time, across the waits of a whole check; a waiter gives up
// when stopped.
class WatchCheckLock {
 public:
  bool acquire(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // The wait returns the final state of the predicate: false only if the lock is still held when
    // the stop comes. A free lock is taken even after a stop.
    if (!cv_.wait(lock, stop, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool held_ = false;
};

WatchCheckLock& watch_check_lock() {
  static WatchCheckLock lock;
  return lock;
}

// Releases the lock on every way out of run_watch_check. It must be created only after acquire
// succeeded, or it would free a lock that another check holds.
struct HeldCheckLock {
  ~HeldCheckLock() { watch_check_lock().release(); }
};

AppError stopped_error() {
  return AppError::message(std::string(kAnalysisStoppedText));
}

Result<AnalyzeResult> analyze_playlist(const AppContext& context, const std::string& url,
                                       std::stop_token stop) {
  return analyze_inputs(context, {url}, {}, stop);
}

}  // namespace

std::string new_videos_notice_body(std::size_t count, std::string_view title) {
  std::string body = std::to_string(count);
  body += " new video(s) in ";
  body += title;
  return body;
}

std::optional<WatchNewPayload> apply_watch_check(WatchStore& store, std::string_view id,
                                                 const AnalyzeResult* result) {
  // A paused store is left untouched, without even a new lastChecked.
  if (store.paused) return std::nullopt;
  auto it = std::find_if(store.items.begin(), store.items.end(),
                         [&](const WatchedPlaylist& p) { return p.id == id && !p.paused; });
  if (it == store.items.end()) return std::nullopt;
  WatchedPlaylist& item = *it;
  // Set before the test of result, so a failed analysis also counts as a check.
  item.lastChecked = now_time_text();
  if (!result) return std::nullopt;

  // The title is refreshed before the loop below copies it into each new video.
  for (const auto& summary : result->playlists) {
    if (summary.id == item.id) {
      item.title = summary.title;
      break;
    }
  }

  // With seenIds a, b and a result of b, c, c and an unavailable d, only c is fresh and seenIds
  // becomes a, b, c. The set also drops repeats within one result, and d can still be reported by
  // a later check.
  std::unordered_set<std::string> seen(item.seenIds.begin(), item.seenIds.end());
  std::vector<VideoItem> fresh;
  for (const auto& video : result->videos) {
    if (!video.available) continue;  // looked at again once it is available
    if (!seen.insert(video.id).second) continue;
    item.seenIds.push_back(video.id);
    VideoItem v = video;
    v.playlistId = item.id;
    v.playlistTitle = item.title;
    fresh.push_back(std::move(v));
  }
  if (fresh.empty()) return std::nullopt;
  return WatchNewPayload{item, std::move(fresh), false};
}

Result<std::optional<WatchNewPayload>> watch_store_apply_check(const Env& env, std::string_view id,
                                                               const AnalyzeResult* result) {
  std::optional<WatchNewPayload> outcome;
  // The outcome is handed on only if the save succeeded; otherwise videos would be announced that
  // the store does not know as seen.
  auto saved = update_watch_store(
      env, [&](WatchStore& store) { outcome = apply_watch_check(store, id, result); });
  if (!saved) return std::move(saved).error();
  return outcome;
}

// An error ends the check without returning the payloads of earlier playlists, though those were
// already saved and announced.
Result<std::vector<WatchNewPayload>> run_watch_check(const AppContext& context,
                                                     DownloadQueue* queue, std::stop_token stop,
                                                     const WatchCheckOptions& options) {
  if (!watch_check_lock().acquire(stop)) return stopped_error();
  HeldCheckLock held;
  // The reference binds to a temporary in both cases, which stays alive until the function
  // returns.
  const PlaylistAnalyzer& analyze = options.analyze ? options.analyze : analyze_playlist;

  auto items = load_watch_check_items(context.env);
  if (!items) return std::move(items).error();

  std::vector<WatchNewPayload> found;
  for (const auto& item : *items) {
    if (item.paused) continue;
    // Read again for each playlist, because an analysis can take long. A pause of the whole store
    // ends the check normally, with what was found so far.
    auto paused = get_watch_store_paused(context.env);
    if (!paused) return std::move(paused).error();
    if (*paused) break;
    // Unwatched or paused since the check began: not analysed.
    auto current = load_watched_playlists(context.env);
    if (std::none_of(current.begin(), current.end(),
                     [&](const WatchedPlaylist& p) { return p.id == item.id && !p.paused; }))
      continue;

    auto result = analyze(context, item.url, stop);
    // A stopped analysis is not a failed one: nothing of it is recorded.
    if (stop.stop_requested()) return stopped_error();
    // A failed analysis passes null, which only updates lastChecked, and the check goes on to the
    // next playlist.
    auto outcome =
        watch_store_apply_check(context.env, item.id, result ? &result.value() : nullptr);
    if (!outcome) return std::move(outcome).error();
    if (!*outcome) continue;

    WatchNewPayload payload = std::move(**outcome);
    if (payload.playlist.autoDownload && queue) {
      auto jobs = queue->enqueue_videos(
          {payload.videos, payload.playlist.format, payload.playlist.quality});
      // Must be set before the payload is turned into JSON below, so that the event carries it.
      payload.autoQueued = !jobs.empty();
    }
    notify(context, kNoticeNewVideos,
           new_videos_notice_body(payload.videos.size(), payload.playlist.title));
    emit_event(context.host, kEventWatchNew, json::to_json(payload));
    found.push_back(std::move(payload));
  }
  return found;
}

void watch_loop(const AppContext& context, std::shared_ptr<DownloadQueue> queue,
                std::stop_token stop, const WatchLoopOptions& options) {
  const LoopSleeper& sleep = options.sleep ? options.sleep : LoopSleeper(sleep_unless_stopped);
  if (!sleep(options.first_delay, stop)) return;
  while (!stop.stop_requested()) {
    (void)run_watch_check(context, queue.get(), stop, options.check);
    // The period runs from the end of a check, not from its start. The check's result is ignored,
    // so a failed one is followed by another after the usual wait.
    if (!sleep(options.period, stop)) return;
  }
}

TaskHandle start_watch_loop(AppContext& context, WatchLoopOptions options) {
  if (!context.tasks) return {};
  // The context outlives its task group's tasks, so the task keeps a
  // reference to it.
  const AppContext& ctx = context;
  // The task holds its own share of the queue, which keeps the queue alive while the loop runs,
  // and owns the options because the parameter ends with this call.
  return context.tasks->spawn("watch loop",
                              [&ctx, queue = context.queue, options = std::move(options)](
                                  std::stop_token stop) { watch_loop(ctx, queue, stop, options); });
}

}  // namespace halvexa
