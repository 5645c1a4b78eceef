/*
 * Keeps the scheduled downloads in a JSON file and starts those that are due. Each user change
 * goes through change_schedules, which takes the store's lock, reads the list, edits it in memory
 * and writes it back whole. run_due_schedules takes the same steps itself, because it also feeds
 * the download queue and writes only when a schedule changed. The tick loop repeats that pass and
 * owns the set of started ids, which therefore lasts as long as the loop does.
 */
#include "schedule/schedule_store.hpp"

#include <algorithm>
#include <utility>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "core/uuid.hpp"
#include "downloader/queue/queue.hpp"
#include "downloader/queue/wake_signal.hpp"
#include "notify/notify.hpp"
#include "records/events.hpp"
#include "shared/context.hpp"
#include "shared/log.hpp"
#include "stores/app_dirs.hpp"
#include "stores/store_files.hpp"

namespace halvexa {

namespace {

using StoredSchedules = StoredList<ScheduledDownload>;

StoredSchedules read_schedule_file(const std::filesystem::path& path) {
  return read_stored_list<ScheduledDownload>(
      path, [](const std::string& text) { return read_schedules(text); });
}

Status write_schedule_file(const AppContext& context, const std::filesystem::path& path,
                           const std::vector<ScheduledDownload>& items, bool damaged) {
  if (damaged) {
    // When the file cannot be kept aside, its error ends the call before the write, so the damaged
    // text is not replaced.
    if (auto kept = keep_damaged_file(path); !kept) return kept;
    append_log(context, "warn",
               "schedules.json could not be read as a list of schedules; it was kept aside as "
               "schedules.json.bad before the schedules were saved");
  }
  return fs::atomic_write_file(path, serialize_schedules_pretty(items));
}

// The path and the lock taken for it. Callers hold this in a local until their write is done, so
// that the read and the write fall under one lock.
struct Locked {
  std::filesystem::path path;
  StoreLock lock;
};

Result<Locked> lock_schedules(const AppContext& context, const StoreWait& wait) {
  auto path = schedules_path(context);
  if (!path) return std::move(path).error();
  auto lock = lock_store(*path, wait);
  if (!lock) return std::move(lock).error();
  return Locked{std::move(path).value(), std::move(lock).value()};
}

// Loads, runs `change` and saves, under the lock.
template <class Change>
Status change_schedules(const AppContext& context, Change&& change, const StoreWait& wait = {}) {
  auto locked = lock_schedules(context, wait);
  if (!locked) return std::move(locked).error();
  StoredSchedules stored = read_schedule_file(locked->path);
  // A file that could not be read may hold every pending schedule: it is
  // neither set aside nor written over.
  if (stored.read_error) return *stored.read_error;
  // `change` has no way to report a failure; whatever it leaves in the list is saved.
  change(stored.items);
  return write_schedule_file(context, locked->path, stored.items, stored.damaged);
}

// An empty clock means the system's; calling an empty std::function would throw.
std::chrono::system_clock::time_point present(const WallClock& now) {
  return now ? now() : std::chrono::system_clock::now();
}

// Seconds and nanoseconds since the epoch, compared as a pair so that no
// year of a time text can overflow the comparison.
std::pair<int64_t, int64_t> instant_of(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  // Rounds down, also before 1970, so that the nanoseconds stay within 0 to 999,999,999 and the
  // pairs compare in time order. For ns = -1 this gives -1 second and 999,999,999 nanoseconds;
  // plain division would give 0 and -1.
  int64_t secs = ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
  return {secs, ns - secs * 1'000'000'000};
}

// The offset plays no part: the seconds already count from the epoch.
std::pair<int64_t, int64_t> instant_of(const ParsedTime& t) {
  return {t.unix_seconds, static_cast<int64_t>(t.nanos)};
}

}  // namespace

Result<std::filesystem::path> schedules_path(const AppContext& context) {
  auto dir = ensure_app_data_dir(context.env);
  if (!dir) return dir;
  return *dir / kScheduleFileName;
}

std::vector<ScheduledDownload> load_schedules(const AppContext& context) {
  auto path = schedules_path(context);
  if (!path) return {};
  // Saves are atomic, so a read needs no lock.
  return read_schedule_file(*path).items;
}

Result<std::vector<ScheduledDownload>> list_stored_schedules(const AppContext& context) {
  auto path = schedules_path(context);
  if (!path) return std::move(path).error();
  StoredSchedules stored = read_schedule_file(*path);
  if (stored.read_error) return std::move(*stored.read_error);
  return std::move(stored.items);
}

// The stored items are discarded, yet the file is still read first: that is how a damaged one gets
// kept aside and an unreadable one stops the save.
Status save_schedules(const AppContext& context, const std::vector<ScheduledDownload>& schedules) {
  return change_schedules(context,
                          [&](std::vector<ScheduledDownload>& items) { items = schedules; });
}

std::string schedule_notice_body(std::size_t count) {
  std::string body = std::to_string(count);
  body += count == 1 ? " scheduled download" : " scheduled downloads";
  return body;
}

Result<ScheduledDownload> add_schedule(const AppContext& context,
                                       const CreateScheduleRequest& request, const WallClock& now,
                                       const StoreWait& wait) {
  // The checks run in a fixed order and the first to fail picks the message: a past time without
  // videos is answered with the past-time text.
  auto start = parse_time_text(text::trim(request.startsAt));
  if (!start) return AppError::message(std::string(kInvalidStartText));
  // Read once, so that the check and createdAt refer to the same moment.
  const auto at = present(now);
  // A start equal to the present moment is refused too.
  if (!(instant_of(*start) > instant_of(at))) return AppError::message(std::string(kPastStartText));
  if (request.videos.empty()) return AppError::message(std::string(kNoVideosText));

  ScheduledDownload schedule;
  schedule.id = new_uuid_v4();
  // Written anew from the parsed time, so the stored text has the formatter's form whatever
  // spelling the request used.
  schedule.startsAt = format_time_text(start->unix_seconds, start->nanos, start->offset_seconds);
  schedule.format = request.format;
  schedule.quality = request.quality;
  schedule.videos = request.videos;
  schedule.status = ScheduleStatus::Pending;
  schedule.createdAt = time_text(at);

  auto saved = change_schedules(
      context,
      [&](std::vector<ScheduledDownload>& items) { items.insert(items.begin(), schedule); }, wait);
  // The caller gets the schedule only once it is in the file.
  if (!saved) return std::move(saved).error();
  return schedule;
}

Status cancel_schedule_entry(const AppContext& context, std::string_view id,
                             const StoreWait& wait) {
  return change_schedules(
      context,
      [&](std::vector<ScheduledDownload>& items) {
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const ScheduledDownload& s) { return s.id == id; });
        // An unknown id, or a schedule that is no longer pending, leaves the list as it is and
        // still counts as success.
        if (it != items.end() && it->status == ScheduleStatus::Pending)
          it->status = ScheduleStatus::Cancelled;
      },
      wait);
}

Status remove_schedule_entry(const AppContext& context, std::string_view id,
                             const StoreWait& wait) {
  return change_schedules(
      context,
      [&](std::vector<ScheduledDownload>& items) {
        std::erase_if(items, [&](const ScheduledDownload& s) { return s.id == id; });
      },
      wait);
}

std::size_t run_due_schedules(const AppContext& context, DownloadQueue& queue,
                              std::unordered_set<std::string>& started, const WallClock& now,
                              const StoreWait& wait) {
  // Without the lock a create running now could be written over; the next
  // pass tries again.
  auto locked = lock_schedules(context, wait);
  if (!locked) return 0;
  StoredSchedules stored = read_schedule_file(locked->path);
  // Unreadable now, perhaps readable at the next pass: this one is skipped.
  if (stored.read_error) return 0;
  const auto at = instant_of(present(now));

  std::size_t count = 0;
  // Stays false when nothing is due, which spares the file a rewrite at every tick.
  bool changed = false;
  std::vector<std::string> started_now;
  for (auto& schedule : stored.items) {
    if (schedule.status != ScheduleStatus::Pending) continue;
    auto start = parse_time_text(schedule.startsAt);
    // A start equal to now is due. There is no limit on lateness, so a schedule missed while the
    // program was closed starts at the first pass. One whose time does not parse stays pending and
    // is passed over each time.
    if (!start || at < instant_of(*start)) continue;
    changed = true;
    // Started earlier in this run, and its completion could not be saved:
    // record it again, but never queue it twice.
    if (started.contains(schedule.id)) {
      // Not counted, so recording it again brings no second notice.
      schedule.status = ScheduleStatus::Completed;
      continue;
    }
    schedule.status = ScheduleStatus::Running;
    (void)queue.enqueue_videos({schedule.videos, schedule.format, schedule.quality});
    // Completed means handed to the queue, not downloaded. Running is replaced before the write
    // below, so this pass never stores it.
    schedule.status = ScheduleStatus::Completed;
    started_now.push_back(schedule.id);
    ++count;
  }
  started.insert(started_now.begin(), started_now.end());
  // A failed save leaves them pending in the file; `started` keeps them
  // from being queued again.
  if (changed) (void)write_schedule_file(context, locked->path, stored.items, stored.damaged);
  // Counts what was queued, even when the save failed.
  return count;
}

void schedule_tick_loop(const AppContext& context, std::shared_ptr<DownloadQueue> queue,
                        std::stop_token stop, const ScheduleTickOptions& options) {
  if (!queue) return;
  // Either branch yields a temporary, which the const reference keeps alive until the function
  // returns.
  const TickSleeper& sleep = options.sleep ? options.sleep : TickSleeper(sleep_unless_stopped);
  std::unordered_set<std::string> started;
  while (!stop.stop_requested()) {
    // The stop token goes along as the lock wait, so that waiting for the store can heed a stop.
    const std::size_t n = run_due_schedules(context, *queue, started, options.now, {stop});
    if (n > 0) {
      emit_event(context.host, kEventScheduleUpdated, "null");
      notify(context, kNoticeScheduleStarted, schedule_notice_body(n));
    }
    if (!sleep(options.period, stop)) return;
  }
}

TaskHandle start_schedule_tick(AppContext& context, ScheduleTickOptions options) {
  // Both slots must be filled before this call; otherwise the handle is empty and no schedule is
  // ever started by it.
  if (!context.tasks || !context.queue) return {};
  // The context outlives its task group's tasks, so the task keeps a
  // reference to it.
  const AppContext& ctx = context;
  // The task shares ownership of the queue and takes the options by move, since the caller's copy
  // ends with this call.
  return context.tasks->spawn(
      "schedule tick",
      [&ctx, queue = context.queue, options = std::move(options)](std::stop_token stop) {
        schedule_tick_loop(ctx, queue, stop, options);
      });
}

}  // namespace halvexa
