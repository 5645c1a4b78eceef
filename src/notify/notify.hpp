#pragma once
// Notices: a title and a body shown as the tray icon's tooltip and as an
// app://notice toast in the page. The two download titles arrive in bursts,
// so they are collected for a short window (1.8 s from the first) and shown
// as one summary; every other notice is shown at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/host.hpp"
#include "records/events.hpp"

namespace halvexa {

struct AppContext;
class TaskGroup;

inline constexpr std::string_view kNoticeDownloadCompleted = "Download completed";
inline constexpr std::string_view kNoticeDownloadFailed = "Download failed";
inline constexpr std::chrono::milliseconds kNoticeBatchWindow{1800};

// The one notice for a batch of c completed and f failed downloads, with the
// body of the latest of each; none for an empty batch.
std::optional<AppNotice> batch_summary(uint32_t completed, uint32_t failed,
                                       const std::optional<std::string>& last_completed,
                                       const std::optional<std::string>& last_failed);

// The collected download notices. Thread-safe; the mutex is held only while
// fields change.
class NotifyBatch {
 public:
  // Waits out the window unless stopped first; tests put in a clock of
  // their own.
  using Sleeper = std::function<void(std::chrono::milliseconds, std::stop_token)>;

  explicit NotifyBatch(std::chrono::milliseconds window = kNoticeBatchWindow, Sleeper sleep = {});

  // Counts a download notice; true when it opened a batch, so the caller
  // starts the flush timer.
  bool add(std::string_view title, std::string_view body);
  // Takes the batch and empties it (a later notice opens a new one).
  std::optional<AppNotice> take();
  // A batch is collecting; its flush timer runs.
  bool pending() const;

  std::chrono::milliseconds window() const { return window_; }
  void sleep(std::stop_token stop) const;

 private:
  std::chrono::milliseconds window_;
  Sleeper sleep_;
  mutable std::mutex mu_;
  uint32_t completed_ = 0;
  uint32_t failed_ = 0;
  std::optional<std::string> last_completed_;
  std::optional<std::string> last_failed_;
  bool pending_ = false;
};

// The batch of the whole program.
NotifyBatch& process_notify_batch();

// "Halvexa — {title}".
std::string tray_tooltip_text(std::string_view title);

// Sets the tray tooltip (when there is a tray) and sends app://notice.
void show_notice(const Host& host, std::string_view title, std::string_view body);
void show_notice(const AppContext& context, std::string_view title, std::string_view body);

// Shows what the batch collected, if anything.
void flush_batch(const Host& host, NotifyBatch& batch);

// Collects "Download completed" and "Download failed" (compared exactly) into
// the batch, starting its flush timer as a task of `tasks` when the notice
// opens a batch; shows every other notice at once. Never fails; any thread.
// Without a task group to run the timer the batch is flushed at once.
void notify(const Host& host, TaskGroup* tasks, std::string_view title, std::string_view body,
            NotifyBatch& batch = process_notify_batch());
void notify(const AppContext& context, std::string_view title, std::string_view body);

}  // namespace halvexa
