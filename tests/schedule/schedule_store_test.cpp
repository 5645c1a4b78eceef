/*
 * Exercises the schedule store against a real schedules.json in a test app's data directory:
 * creating, cancelling, removing and starting due schedules. Time comes from clocks passed in, and
 * jobs land in a queue without a worker, so results can be read from the file, the queue and the
 * host's events. The set of started ids belongs to the caller and has to be handed to later
 * passes; it keeps a schedule from being queued again when its new state could not be saved. Two
 * guards lower process limits to make writes or opens fail.
 */
#include "schedule/schedule_store.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "core/fs.hpp"
#include "core/time_text.hpp"
#include "downloader/queue/queue.hpp"
#include "shared/context.hpp"
#include "support/fake_tools.hpp"
#include "support/test_app.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::system_clock;

// 2026-06-01T12:00:00Z.
const system_clock::time_point kNow = system_clock::from_time_t(1780315200);

WallClock at(system_clock::time_point t) {
  return [t] { return t; };
}

VideoItem video(std::string id, bool available = true) {
  VideoItem v;
  v.id = id;
  v.url = "https://www.youtube.com/watch?v=" + id;
  v.title = "Clip " + id;
  v.available = available;
  return v;
}

CreateScheduleRequest request(std::string starts_at, std::vector<VideoItem> videos = {video("a")}) {
  return {std::move(starts_at), "mp4", "720", std::move(videos)};
}

// Builds a record as the file would hold it, going past add_schedule and its checks. This allows
// past or unreadable start times, repeated ids and ended states.
ScheduledDownload schedule(std::string id, std::string starts_at, ScheduleStatus status,
                           std::vector<VideoItem> videos) {
  return {std::move(id), std::move(starts_at),       "mp3", "best", std::move(videos),
          status,        "2026-05-01T00:00:00+00:00"};
}

// Makes every write beyond a few bytes fail, as a full disk would, for as
// long as it lives. Reads still work.
class FullDisk {
 public:
  // Going past the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error instead, and that is what the store is to see.
  FullDisk() {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    // Only the soft limit drops to 8 bytes. The hard limit stays as it was, which allows the
    // destructor to raise the soft one again without privileges.
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

// Leaves room for exactly one more open descriptor, for as long as it lives:
// the store's lock file opens, reading the store then fails with "too many
// open files".
class OneDescriptorLeft {
 public:
  OneDescriptorLeft() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit few = saved_;
    // open gives the lowest free number, and the limit is one above the highest number allowed. If
    // the probe got 5, the limit becomes 6: the next open gets 5 and the one after it fails.
    // Descriptors that are already open keep working.
    few.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    ::setrlimit(RLIMIT_NOFILE, &few);
  }
  ~OneDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Gives each test its own app, context and queue, with helpers that read the file back without
// load_schedules. Members are destroyed in reverse order, so app_ goes last, after the queue and
// the context taken from it.
class ScheduleStoreTest : public ::testing::Test {
 protected:
  // ctx_ is a copy of the app's context, so the reset changes the copy alone. It has to come
  // before the queue is created, because the queue is made from ctx_.
  ScheduleStoreTest() {
    auto shared = app_.context();
    ctx_ = *shared;
    ctx_.tasks.reset();  // a queue without a worker
    queue_ = create_download_queue(ctx_, 2);
  }
  stdfs::path file() const { return app_.data_dir() / "schedules.json"; }
  void write_file(std::string_view text) const {
    ASSERT_TRUE(fs::atomic_write_file(file(), text).ok());
  }
  void store(const std::vector<ScheduledDownload>& list) const {
    write_file(serialize_schedules_pretty(list));
  }
  std::string read_back() const { return testing::read_text(file()); }
  // Reports text that does not parse as a test failure. load_schedules would answer such a file
  // with an empty list and hide the damage.
  std::vector<ScheduledDownload> stored() const {
    auto r = read_schedules(read_back());
    EXPECT_TRUE(r.ok()) << read_back();
    return r ? *r : std::vector<ScheduledDownload>{};
  }
  // Identifies the file on disk, so a test can tell that it was replaced even by the same text; 0
  // stands for a failed stat.
  ino_t inode() const {
    struct stat st {};
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::vector<std::string> job_videos() const {
    std::vector<std::string> out;
    for (const auto& j : queue_->queue_snapshot()) out.push_back(j.videoId);
    return out;
  }

  testing::TestApp app_;
  AppContext ctx_;
  std::shared_ptr<DownloadQueue> queue_;
};

TEST_F(ScheduleStoreTest, StartTimesKeepTheirOffset) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // The offset is kept, not converted to UTC; Z is respelled as +00:00. Surrounding blanks go, and
  // the fraction is cut or filled to 0, 3, 6 or 9 digits: .000 vanishes, .5 becomes .500 and
  // .120000 becomes .120.
  const Case cases[] = {
      {"2026-06-01T12:02:00.000Z", "2026-06-01T12:02:00+00:00"},
      {"2026-06-01t12:02:00z", "2026-06-01T12:02:00+00:00"},
      {"2026-06-01T14:02:00+02:00", "2026-06-01T14:02:00+02:00"},
      {"  2026-06-01T12:02:00.5-03:30\t", "2026-06-01T12:02:00.500-03:30"},
      {"2026-06-01T12:02:00.120000+00:00", "2026-06-01T12:02:00.120+00:00"},
      {"2026-06-01T12:02:00.000001+00:00", "2026-06-01T12:02:00.000001+00:00"},
      {"2026-06-01T12:02:00.123456789+00:00", "2026-06-01T12:02:00.123456789+00:00"},
      {"2026-06-01T12:00:00.001Z", "2026-06-01T12:00:00.001+00:00"},
  };
  for (const auto& c : cases) {
    auto made = add_schedule(ctx_, request(c.given), at(kNow));
    ASSERT_TRUE(made.ok()) << c.given << ": " << app_error_message(made.error());
    EXPECT_EQ(made->startsAt, c.stored) << c.given;
  }
}

TEST_F(ScheduleStoreTest, RefusedRequestsChangeNothing) {
  struct Case {
    CreateScheduleRequest request;
    std::string_view message;
  };
  // The cases with an empty list show the order of the checks: first the form of the time, then
  // whether it lies ahead, then the videos. A start equal to the clock counts as past. 13:00 at
  // +02:00 is 11:00 UTC, an hour before the clock, so the offset is taken into account.
  const Case cases[] = {
      {request(""), kInvalidStartText},
      {request("tomorrow"), kInvalidStartText},
      {request("2026-06-01T12:02:00"), kInvalidStartText},
      {request("2026-06-01 12:02"), kInvalidStartText},
      {request("2026-13-01T00:00:00Z"), kInvalidStartText},
      {request("2026-02-30T00:00:00Z"), kInvalidStartText},
      {request("2026-06-01T12:02:00+24:00"), kInvalidStartText},
      {request("2026-06-01T12:02:00Z trailing"), kInvalidStartText},
      {request("2026-06-01T12:00:00Z"), kPastStartText},
      {request("2026-06-01T13:00:00+02:00"), kPastStartText},
      {request("2020-01-01T00:00:00Z"), kPastStartText},
      {request("nonsense", {}), kInvalidStartText},
      {request("2020-01-01T00:00:00Z", {}), kPastStartText},
      {request("2026-06-01T12:02:00Z", {}), kNoVideosText},
  };
  for (const auto& c : cases) {
    auto made = add_schedule(ctx_, c.request, at(kNow));
    ASSERT_FALSE(made.ok()) << c.request.startsAt;
    EXPECT_EQ(made.error(), AppError::message(std::string(c.message))) << c.request.startsAt;
  }
  EXPECT_FALSE(stdfs::exists(file()));
}

TEST_F(ScheduleStoreTest, CreatingPutsTheNewestFirst) {
  EXPECT_TRUE(load_schedules(ctx_).empty());
  auto first = add_schedule(ctx_, request("2026-06-02T08:00:00+01:00"), at(kNow));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->status, ScheduleStatus::Pending);
  EXPECT_EQ(first->createdAt, time_text(kNow));
  EXPECT_EQ(first->id.size(), 36u);
  EXPECT_EQ(stored(), std::vector<ScheduledDownload>{*first});
  EXPECT_EQ(read_back(), serialize_schedules_pretty({*first}));
  auto second =
      add_schedule(ctx_, request("2026-06-03T08:00:00Z", {video("b"), video("c")}), at(kNow));
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->id, first->id);
  EXPECT_EQ(load_schedules(ctx_), (std::vector<ScheduledDownload>{*second, *first}));
}

TEST_F(ScheduleStoreTest, AnUnreadableFileListsEmptyAndIsKeptAsideBeforeItIsReplaced) {
  const std::string broken =
      R"([{"id":"x","startsAt":"2026-06-02T00:00:00Z","format":"mp4","quality":"best",)"
      R"("videos":[],"status":"pending"}])";
  write_file(broken);
  EXPECT_TRUE(load_schedules(ctx_).empty());
  EXPECT_EQ(read_back(), broken) << "reading leaves it";
  std::unordered_set<std::string> started;
  // The clock stands two days ahead, when the entry would be due if it could be read. It lacks
  // createdAt, so the list is refused and there is nothing to start.
  size_t before = run_due_schedules(ctx_, *queue_, started, at(kNow + std::chrono::hours(48)));
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(read_back(), broken) << "a tick with nothing to start writes nothing";

  auto made = add_schedule(ctx_, request("2026-06-02T00:00:00Z"), at(kNow));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(testing::read_text(app_.data_dir() / "schedules.json.bad"), broken);
  EXPECT_EQ(stored(), std::vector<ScheduledDownload>{*made});
  auto entries = ctx_.log->entries();
  // The file was read several times by now, yet there is one warning: it belongs to setting the
  // file aside, not to reading it.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "warn");
  EXPECT_NE(entries[0].message.find("schedules.json"), std::string::npos);
}

TEST_F(ScheduleStoreTest, AFileThatCannotBeReadIsNeitherSetAsideNorReplaced) {
  const auto pending = std::vector<ScheduledDownload>{
      schedule("s", "2026-06-01T11:00:00Z", ScheduleStatus::Pending, {video("a")}),
      schedule("t", "2026-06-02T11:00:00Z", ScheduleStatus::Pending, {video("b")})};
  store(pending);
  const std::string before = read_back();
  std::unordered_set<std::string> started;
  // Optional, so that the limit can be lifted in the middle of the test.
  std::optional<OneDescriptorLeft> few;
  few.emplace();
  auto made = add_schedule(ctx_, request("2026-06-03T00:00:00Z"), at(kNow));
  const auto cancelled = cancel_schedule_entry(ctx_, "t");
  const auto removed = remove_schedule_entry(ctx_, "s");
  const auto ran = run_due_schedules(ctx_, *queue_, started, at(kNow));
  // Checked once the limit is gone, so that the checks can open files.
  few.reset();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(app_error_message(made.error()),
            "File system error: Too many open files (os error 24)");
  EXPECT_FALSE(cancelled.ok());
  EXPECT_FALSE(removed.ok());
  EXPECT_EQ(ran, 0u);
  EXPECT_EQ(read_back(), before);
  // A failed read says nothing about the content, so unlike a file that does not parse, this one
  // must not be moved to .bad; replacing it would lose both schedules.
  EXPECT_FALSE(stdfs::exists(app_.data_dir() / "schedules.json.bad"));
  EXPECT_TRUE(job_videos().empty()) << "the tick skipped its pass";
  EXPECT_EQ(stored(), pending);
  // Readable again: the next pass starts what is due.
  EXPECT_EQ(run_due_schedules(ctx_, *queue_, started, at(kNow)), 1u);
}

TEST_F(ScheduleStoreTest, OneBadEntryEmptiesTheList) {
  const std::string good = serialize_schedules(
      {schedule("g", "2026-07-01T00:00:00Z", ScheduleStatus::Pending, {video("a")})});
  const std::string entry = good.substr(1, good.size() - 2);
  // Dropping the last character of entry removes its closing brace, so that a second status can be
  // added. The other cases fail by syntax, by type, by missing members or by trailing text.
  const std::string cases[] = {
      "not json",
      "{}",
      "[" + entry + "," + entry.substr(0, entry.size() - 1) + R"(,"status":"pending"}])",
      "[" + entry + R"(,{"id":"x"}])",
      "[" + entry.substr(0, entry.size() - 1) + R"(,"status":"running"}])",
      "[" + entry + "] x",
  };
  for (const auto& text : cases) {
    write_file(text);
    EXPECT_TRUE(load_schedules(ctx_).empty()) << text;
    EXPECT_EQ(read_back(), text);
  }
  // The same entry alone is read, so the refusals above come from what was added to it.
  write_file("[" + entry + "]");
  EXPECT_EQ(load_schedules(ctx_).size(), 1u);
}

TEST_F(ScheduleStoreTest, CancelAndRemove) {
  // The id twice stands on two entries because cancelling and removing treat it differently:
  // cancel changes the first match, remove drops both.
  const std::vector<ScheduledDownload> base = {
      schedule("p", "2026-07-01T00:00:00Z", ScheduleStatus::Pending, {video("a")}),
      schedule("done", "2026-05-01T00:00:00Z", ScheduleStatus::Completed, {video("b")}),
      schedule("twice", "2026-07-01T00:00:00Z", ScheduleStatus::Pending, {video("c")}),
      schedule("twice", "2026-07-02T00:00:00Z", ScheduleStatus::Pending, {video("d")}),
  };
  struct Case {
    const char* what;
    std::function<Status()> run;
    std::function<void(std::vector<ScheduledDownload>&)> expect;
  };
  // An unknown id, or cancelling a schedule that has already completed, is not an error: the call
  // succeeds and the list stays as it was. Ids are matched by exact case, so P does not find p.
  const Case cases[] = {
      {"cancel pending", [&] { return cancel_schedule_entry(ctx_, "p"); },
       [](auto& l) { l[0].status = ScheduleStatus::Cancelled; }},
      {"cancel the first of two", [&] { return cancel_schedule_entry(ctx_, "twice"); },
       [](auto& l) { l[2].status = ScheduleStatus::Cancelled; }},
      {"cancel completed", [&] { return cancel_schedule_entry(ctx_, "done"); }, [](auto&) {}},
      {"cancel unknown", [&] { return cancel_schedule_entry(ctx_, "P"); }, [](auto&) {}},
      {"remove completed", [&] { return remove_schedule_entry(ctx_, "done"); },
       [](auto& l) { l.erase(l.begin() + 1); }},
      {"remove every one", [&] { return remove_schedule_entry(ctx_, "twice"); },
       [](auto& l) { l.resize(2); }},
      {"remove unknown", [&] { return remove_schedule_entry(ctx_, "none"); }, [](auto&) {}},
  };
  for (const auto& c : cases) {
    store(base);
    // Comparing content could not show a rewrite with the same list; a changed inode does.
    const ino_t old = inode();
    ASSERT_TRUE(c.run().ok()) << c.what;
    auto expected = base;
    c.expect(expected);
    EXPECT_EQ(stored(), expected) << c.what;
    EXPECT_NE(inode(), old) << c.what << ": the file is written in every case";
  }
}

TEST_F(ScheduleStoreTest, DueSchedulesStartInFileOrder) {
  // due2 starts at 14:00 with +02:00, which is 12:00 UTC and equals the clock, so a schedule is
  // due at its exact moment. bad and spaced stay pending: the pass does not trim the leading blank
  // that add_schedule would remove.
  store({
      schedule("later", "2026-06-01T12:00:10Z", ScheduleStatus::Pending, {video("l")}),
      schedule("due1", "2026-06-01T11:59:00Z", ScheduleStatus::Pending, {video("a"), video("b")}),
      schedule("cancelled", "2026-06-01T11:00:00Z", ScheduleStatus::Cancelled, {video("x")}),
      schedule("bad", "yesterday", ScheduleStatus::Pending, {video("y")}),
      schedule("spaced", " 2026-06-01T11:00:00Z", ScheduleStatus::Pending, {video("z")}),
      schedule("due2", "2026-06-01T14:00:00+02:00", ScheduleStatus::Pending, {video("c")}),
  });
  std::unordered_set<std::string> started;
  EXPECT_EQ(run_due_schedules(ctx_, *queue_, started, at(kNow)), 2u);
  EXPECT_EQ(job_videos(), (std::vector<std::string>{"a", "b", "c"}));
  auto after = stored();
  EXPECT_EQ(after[0].status, ScheduleStatus::Pending);
  EXPECT_EQ(after[1].status, ScheduleStatus::Completed);
  EXPECT_EQ(after[2].status, ScheduleStatus::Cancelled);
  EXPECT_EQ(after[3].status, ScheduleStatus::Pending);
  EXPECT_EQ(after[4].status, ScheduleStatus::Pending);
  EXPECT_EQ(after[5].status, ScheduleStatus::Completed);
  for (const auto& s : after) EXPECT_NE(s.status, ScheduleStatus::Running);

  // The later one is due from its own moment on, and only once.
  EXPECT_EQ(run_due_schedules(ctx_, *queue_, started, at(kNow + std::chrono::seconds(9))), 0u);
  EXPECT_EQ(run_due_schedules(ctx_, *queue_, started, at(kNow + std::chrono::seconds(10))), 1u);
  EXPECT_EQ(run_due_schedules(ctx_, *queue_, started, at(kNow + std::chrono::seconds(30))), 0u);
  EXPECT_EQ(job_videos(), (std::vector<std::string>{"a", "b", "c", "l"}));
}

TEST_F(ScheduleStoreTest, AScheduleWithNothingToQueueStillCompletes) {
  // The video is unavailable, so no job is made, but the schedule still counts as started and is
  // completed; left pending, it would stay due.
  store({schedule("s", "2026-06-01T11:00:00Z", ScheduleStatus::Pending, {video("u", false)})});
  std::unordered_set<std::string> started;
  EXPECT_EQ(run_due_schedules(ctx_, *queue_, started, at(kNow)), 1u);
  EXPECT_TRUE(queue_->queue_snapshot().empty());
  EXPECT_EQ(stored()[0].status, ScheduleStatus::Completed);
}

TEST_F(ScheduleStoreTest, AFullDiskNeverStartsAScheduleTwice) {
  store({schedule("s", "2026-06-01T11:00:00Z", ScheduleStatus::Pending, {video("a")})});
  std::unordered_set<std::string> started;
  {
    FullDisk full;
    EXPECT_EQ(run_due_schedules(ctx_, *queue_, started, at(kNow)), 1u);
    // The file still says pending, because the first pass could not save. The id in started is
    // what prevents a second job here.
    EXPECT_EQ(run_due_schedules(ctx_, *queue_, started, at(kNow)), 0u);
    auto made = add_schedule(ctx_, request("2026-06-02T00:00:00Z"), at(kNow));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(app_error_message(made.error()), "File system error: File too large (os error 27)");
    EXPECT_FALSE(cancel_schedule_entry(ctx_, "s").ok());
  }
  EXPECT_EQ(job_videos(), std::vector<std::string>{"a"});
  EXPECT_EQ(stored()[0].status, ScheduleStatus::Pending) << "the save failed";
  EXPECT_EQ(stored().size(), 1u);
  // Once the disk has room, the state is saved without queueing again.
  EXPECT_EQ(run_due_schedules(ctx_, *queue_, started, at(kNow)), 0u);
  // The pass before returned 0 because it queued nothing, yet it wrote the state that was still
  // owed.
  EXPECT_EQ(stored()[0].status, ScheduleStatus::Completed);
  EXPECT_EQ(job_videos(), std::vector<std::string>{"a"});
}

TEST_F(ScheduleStoreTest, CreatesRacingTheTickLoseNothing) {
  constexpr int kCreates = 30;
  std::atomic<bool> done{false};
  // Two clocks overlap: add_schedule sees 12:00 and accepts a start at 13:00, while the tick runs
  // a day ahead and finds it due at once. Both threads rewrite the same file, so an update lost
  // between a read and a write would show in the final list.
  std::thread tick([&] {
    std::unordered_set<std::string> started;
    // Every schedule is due to the tick's clock.
    while (!done) run_due_schedules(ctx_, *queue_, started, at(kNow + std::chrono::hours(24)));
  });
  std::vector<std::string> made;
  for (int i = 0; i < kCreates; ++i) {
    auto s = add_schedule(ctx_, request("2026-06-01T13:00:00Z", {video("v" + std::to_string(i))}),
                          at(kNow));
    ASSERT_TRUE(s.ok());
    made.push_back(s->id);
  }
  done = true;
  tick.join();
  // A last pass picks up whatever was added after the thread's final read. A new set is enough,
  // since what was started before is already completed in the file.
  std::unordered_set<std::string> started;
  run_due_schedules(ctx_, *queue_, started, at(kNow + std::chrono::hours(24)));
  auto list = stored();
  ASSERT_EQ(list.size(), size_t(kCreates));
  for (int i = 0; i < kCreates; ++i) {
    // The newest stands first: with 30 entries, made[0] is at list[29] and made[29] at list[0].
    EXPECT_EQ(list[kCreates - 1 - i].id, made[i]);
    EXPECT_EQ(list[i].status, ScheduleStatus::Completed);
  }
  EXPECT_EQ(queue_->queue_snapshot().size(), size_t(kCreates)) << "each started once";
}

TEST_F(ScheduleStoreTest, TheTickAnnouncesWhatAPassStarted) {
  store({schedule("a", "2026-06-01T11:00:00Z", ScheduleStatus::Pending, {video("a")}),
         schedule("b", "2026-06-01T11:30:00Z", ScheduleStatus::Pending, {video("u", false)}),
         schedule("c", "2026-06-01T12:00:20Z", ScheduleStatus::Pending, {video("c")})});
  std::vector<std::string> trace;
  auto clock = kNow;
  ScheduleTickOptions options;
  options.now = [&] { return clock; };
  // Notes the length of the wait and how many updates were sent by then, and moves the clock that
  // options.now reads. The third call returns false, which ends the loop, so there are three
  // passes.
  options.sleep = [&](std::chrono::milliseconds d, std::stop_token) {
    trace.push_back("wait " + std::to_string(d.count()) + " after " +
                    std::to_string(app_.host().events_named("schedule://updated").size()));
    clock += d;
    return trace.size() < 3;
  };
  schedule_tick_loop(ctx_, queue_, {}, options);
  // Passes at 12:00:00, 12:00:15 (c is not due yet) and 12:00:30.
  EXPECT_EQ(trace, (std::vector<std::string>{"wait 15000 after 1", "wait 15000 after 1",
                                             "wait 15000 after 2"}));
  auto updates = app_.host().events_named("schedule://updated");
  // The first and third pass started something and the second did not, so there are two updates.
  // The first covers a and b, though the video of b is unavailable: notices count schedules, not
  // jobs.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].payload, "null");
  std::vector<std::string> notices;
  for (const auto& e : app_.host().events_named("app://notice")) notices.push_back(e.payload);
  EXPECT_EQ(notices,
            (std::vector<std::string>{
                R"({"title":"Scheduled download started","body":"2 scheduled downloads"})",
                R"({"title":"Scheduled download started","body":"1 scheduled download"})"}));
}

TEST_F(ScheduleStoreTest, NoticeBodies) {
  EXPECT_EQ(schedule_notice_body(1), "1 scheduled download");
  EXPECT_EQ(schedule_notice_body(2), "2 scheduled downloads");
  EXPECT_EQ(schedule_notice_body(10), "10 scheduled downloads");
}

}  // namespace
}  // namespace halvexa
