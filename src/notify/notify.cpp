/*
 * Passes notices on to the tray tooltip and the page, merging bursts of download notices into one.
 * The first download notice opens a NotifyBatch and starts one timer task; later ones only add to
 * its counts, until the task takes the contents and shows a summary. Other titles skip the batch.
 * The batch's counts are shared between threads under its mutex, which is released before anything
 * is shown.
 */
#include "notify/notify.hpp"

#include <condition_variable>
#include <limits>

#include "core/json.hpp"
#include "shared/context.hpp"
#include "shared/tasks.hpp"

namespace halvexa {

namespace {

// Stops at the largest value: wrapping to 0 would make batch_summary treat a full batch as empty.
void add_saturating(uint32_t& n) {
  if (n < std::numeric_limits<uint32_t>::max()) ++n;
}

// Nothing notifies this local condition variable and the predicate is always false, so only the
// timeout or a stop request ends the wait; a spurious wake-up does not.
void wait_unless_stopped(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
}

}  // namespace

// A lone download keeps its own body text; from two on only numbers are shown, so 1 completed and
// 1 failed gives "1 completed, 1 failed" and both bodies are dropped.
std::optional<AppNotice> batch_summary(uint32_t c, uint32_t f,
                                       const std::optional<std::string>& last_completed,
                                       const std::optional<std::string>& last_failed) {
  if (c == 0 && f == 0) return std::nullopt;
  if (c == 1 && f == 0)
    return AppNotice{std::string(kNoticeDownloadCompleted),
                     last_completed.value_or("Video downloaded")};
  if (c == 0 && f == 1)
    return AppNotice{std::string(kNoticeDownloadFailed), last_failed.value_or("A download failed")};
  if (f == 0) return AppNotice{"Downloads completed", std::to_string(c) + " videos downloaded"};
  if (c == 0) return AppNotice{"Downloads failed", std::to_string(f) + " downloads failed"};
  return AppNotice{"Downloads finished",
                   std::to_string(c) + " completed, " + std::to_string(f) + " failed"};
}

NotifyBatch::NotifyBatch(std::chrono::milliseconds window, Sleeper sleep)
    : window_(window), sleep_(std::move(sleep)) {}

// Any title but the completed one counts as a failure, so callers must filter titles first, as
// notify does.
bool NotifyBatch::add(std::string_view title, std::string_view body) {
  std::lock_guard lock(mu_);
  if (title == kNoticeDownloadCompleted) {
    add_saturating(completed_);
    last_completed_ = std::string(body);
  } else {
    add_saturating(failed_);
    last_failed_ = std::string(body);
  }
  // Tested and set under the same lock as the counts, so of three quick calls exactly one gets
  // true and starts a timer.
  if (pending_) return false;
  pending_ = true;
  return true;
}

std::optional<AppNotice> NotifyBatch::take() {
  uint32_t c, f;
  std::optional<std::string> lc, lf;
  {
    // Counts, texts and the flag are reset in one locked step, so a concurrent add falls wholly
    // into this batch or opens the next one.
    std::lock_guard lock(mu_);
    c = std::exchange(completed_, 0);
    f = std::exchange(failed_, 0);
    lc = std::exchange(last_completed_, std::nullopt);
    lf = std::exchange(last_failed_, std::nullopt);
    pending_ = false;
  }
  return batch_summary(c, f, lc, lf);
}

bool NotifyBatch::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

// Takes no lock, so add can go on counting during the wait.
void NotifyBatch::sleep(std::stop_token stop) const {
  if (sleep_)
    sleep_(window_, stop);
  else
    wait_unless_stopped(window_, stop);
}

NotifyBatch& process_notify_batch() {
  static NotifyBatch* batch = new NotifyBatch();  // never destroyed: timers may outlive statics
  return *batch;
}

std::string tray_tooltip_text(std::string_view title) {
  return "Halvexa \u2014 " + std::string(title);
}

void show_notice(const Host& host, std::string_view title, std::string_view body) {
  if (host.set_tray_tooltip) host.set_tray_tooltip(tray_tooltip_text(title));
  emit_event(host, kEventAppNotice,
             json::to_json(AppNotice{std::string(title), std::string(body)}));
}

void show_notice(const AppContext& context, std::string_view title, std::string_view body) {
  show_notice(context.host, title, body);
}

void flush_batch(const Host& host, NotifyBatch& batch) {
  if (auto notice = batch.take()) show_notice(host, notice->title, notice->body);
}

void notify(const Host& host, TaskGroup* tasks, std::string_view title, std::string_view body,
            NotifyBatch& batch) {
  if (title != kNoticeDownloadCompleted && title != kNoticeDownloadFailed) {
    show_notice(host, title, body);
    return;
  }
  if (!batch.add(title, body)) return;
  TaskHandle timer;
  // The task has its own copy of `host` but only a reference to `batch`, which must therefore
  // outlive it.
  if (tasks) {
    // A stop (shutdown) ends the wait early; the batch is still shown.
    timer = tasks->spawn("notice-flush", [host, &batch](std::stop_token stop) {
      batch.sleep(stop);
      flush_batch(host, batch);
    });
  }
  // Without a running timer the batch must be emptied here; otherwise it would stay pending, and
  // each later add would answer false and show nothing.
  if (!timer) flush_batch(host, batch);
}

void notify(const AppContext& context, std::string_view title, std::string_view body) {
  notify(context.host, context.tasks.get(), title, body);
}

}  // namespace halvexa
