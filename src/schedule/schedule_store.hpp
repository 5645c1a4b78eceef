#pragma once
// Scheduled downloads: schedules.json in the application data folder, newest
// first, and the background tick that hands due schedules to the download
// queue. Every read-modify-write of the file (create, cancel, remove and the
// tick) holds the store's lock and writes atomically, so a schedule created
// while the tick starts another is never lost. A file that does not parse as
// a list of schedules lists as empty and is moved aside, with a warning in
// the log, before anything is written over it. A file that cannot be read
// at all (permission, I/O error, no descriptor left) is never moved or
// written over: its listing and a change fail with the file-system error
// and the tick skips its pass.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "schedule/schedule_records.hpp"
#include "shared/tasks.hpp"
#include "stores/store_files.hpp"

namespace halvexa {

struct AppContext;
class DownloadQueue;

inline constexpr std::string_view kScheduleFileName = "schedules.json";
inline constexpr std::string_view kNoticeScheduleStarted = "Scheduled download started";
inline constexpr std::string_view kInvalidStartText = "Choose a valid date and time.";
inline constexpr std::string_view kPastStartText = "The scheduled time must be in the future.";
inline constexpr std::string_view kNoVideosText = "Select at least one video.";

// The present moment; tests put in their own.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// schedules.json in the application data folder, which is created first.
Result<std::filesystem::path> schedules_path(const AppContext& context);

// The stored list in file order. Never fails: every failure is an empty list.
std::vector<ScheduledDownload> load_schedules(const AppContext& context);
// The same for the page's listing: a file that does not parse lists as
// empty, but one that cannot be read (or a data folder that cannot be made)
// fails with the file-system error, so that it never reads as "none".
Result<std::vector<ScheduledDownload>> list_stored_schedules(const AppContext& context);
// Replaces the stored list, under the store's lock.
Status save_schedules(const AppContext& context, const std::vector<ScheduledDownload>& schedules);

// "{n} scheduled download{s}".
std::string schedule_notice_body(std::size_t count);

// Checks the request (a valid time with an offset, later than now, at least
// one video), then stores the new pending schedule at the front. The start
// time keeps the request's offset.
Result<ScheduledDownload> add_schedule(const AppContext& context,
                                       const CreateScheduleRequest& request,
                                       const WallClock& now = {}, const StoreWait& wait = {});
// The first schedule with the id becomes cancelled when pending. Saves also
// when nothing changed.
Status cancel_schedule_entry(const AppContext& context, std::string_view id,
                             const StoreWait& wait = {});
// Every schedule with the id goes, whatever its state. Saves in every case.
Status remove_schedule_entry(const AppContext& context, std::string_view id,
                             const StoreWait& wait = {});

// Hands every pending schedule whose time has come, in list order, to the
// queue, marks it completed and answers how many it started. `started`
// holds the ids started before in this run: such a schedule is never handed
// to the queue again, even when saving its new state failed.
std::size_t run_due_schedules(const AppContext& context, DownloadQueue& queue,
                              std::unordered_set<std::string>& started, const WallClock& now = {},
                              const StoreWait& wait = {});

// Sleeps for the time given unless stopped first; false when stopped.
using TickSleeper = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

struct ScheduleTickOptions {
  // Counted from the end of each pass; the first pass runs at once.
  std::chrono::milliseconds period{15'000};
  WallClock now;
  // Waits on the stop token when empty.
  TickSleeper sleep;
};

// Repeats run_due_schedules until stopped; after a pass that started any,
// sends schedule://updated and the "Scheduled download started" notice.
void schedule_tick_loop(const AppContext& context, std::shared_ptr<DownloadQueue> queue,
                        std::stop_token stop, const ScheduleTickOptions& options = {});

// Starts schedule_tick_loop as a task of the context's group with the
// context's download queue; nothing without a queue.
TaskHandle start_schedule_tick(AppContext& context, ScheduleTickOptions options = {});

}  // namespace halvexa
