/*
 * Pins down the JSON text that download records turn into and what is read back from it. One
 * shared job with fixed values is the starting point; the tests change a few fields and compare
 * the written text with literals or with the text of json::to_json. Status names are checked in
 * both directions, while progress text is only read and event payloads are only written. The tests
 * share no state and can run in any order.
 */
#include "records/download.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "records/events.hpp"

namespace halvexa {
namespace {

// Fills in the fields the tests need and leaves the rest at their defaults, so that the written
// text shows those defaults. The playlist fields must stay set here: with empty ones, their
// absence from the output would prove less.
DownloadJob fresh_job() {
  DownloadJob job;
  job.id = "0b7e4a1c-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
  job.videoId = "abc";
  job.url = "https://v.example/watch?v=abc";
  job.title = "T";
  job.quality = "1080";
  job.format = "mp4";
  job.startedAt = "2026-03-01T14:05:09.250+01:00";
  job.playlistId = "PL1";
  job.playlistTitle = "Mix";
  job.playlistIndex = 3;
  return job;
}

TEST(DownloadJob, FreshJobWritesEveryKeyAndHidesThePlaylistFields) {
  // Comparing the whole text fixes the key order, the null written for an unset value and the 0.0
  // for zero progress. No playlist key appears, although fresh_job sets all three.
  EXPECT_EQ(serialize_download_job(fresh_job()),
            R"({"id":"0b7e4a1c-2d3f-4a5b-8c6d-7e8f9a0b1c2d","videoId":"abc",)"
            R"("url":"https://v.example/watch?v=abc","title":"T","thumbnail":null,)"
            R"("duration":null,"uploader":null,"quality":"1080","format":"mp4",)"
            R"("status":"queued","progress":0.0,"speed":null,"eta":null,"downloadedBytes":0,)"
            R"("totalBytes":null,"outputPath":null,"outputDir":null,"error":null,)"
            R"("technicalDetails":null,"startedAt":"2026-03-01T14:05:09.250+01:00",)"
            R"("completedAt":null,"audioLanguage":null})");
  EXPECT_EQ(serialize_download_jobs({}), "[]");
}

TEST(DownloadJob, RunningJobValues) {
  DownloadJob job = fresh_job();
  job.status = DownloadStatus::Downloading;
  job.progress = 42.5;
  job.duration = 213;
  // JSON has no spelling for NaN, so the writer has to put null here, the same text an unset speed
  // gives.
  job.speed = std::nan("");
  // The largest 64-bit unsigned value, 2^64 - 1. A detour through double would round it to 2^64,
  // so the exact digits show that it is written as an integer.
  job.eta = 18446744073709551615ull;
  job.downloadedBytes = 1048576;
  job.totalBytes = 2097152;
  job.audioLanguage = "pt-BR";
  std::string text = serialize_download_job(job);
  // Some pieces span neighbouring keys, so they check order as well as values. The last one ends
  // with the closing brace, which makes audioLanguage the final key.
  for (std::string_view piece :
       {R"("duration":213.0,)", R"("status":"downloading","progress":42.5,"speed":null,)",
        R"("eta":18446744073709551615,"downloadedBytes":1048576,"totalBytes":2097152,)",
        R"("audioLanguage":"pt-BR"})"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  job.speed = -std::numeric_limits<double>::infinity();
  EXPECT_NE(serialize_download_job(job).find(R"("speed":null,)"), std::string::npos);
  job.speed = 1.5e6;
  EXPECT_NE(serialize_download_job(job).find(R"("speed":1500000.0,)"), std::string::npos);
}

// The job's own writer gives the record writer's text, byte for byte, for
// every kind of value a job can hold.
TEST(DownloadJob, WrittenAsTheRecordWriterWritesIt) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<DownloadJob> jobs;
  jobs.push_back(DownloadJob{});
  jobs.push_back(fresh_job());
  // Walks the enumerators by number, from 0 through Paused. A status added after Paused would not
  // be covered until this bound moves.
  for (int s = 0; s <= static_cast<int>(DownloadStatus::Paused); ++s) {
    DownloadJob job = fresh_job();
    job.status = static_cast<DownloadStatus>(s);
    jobs.push_back(job);
  }
  // Covers what string escaping has to tell apart: short escapes, other control bytes, multi-byte
  // characters, and bytes that are not valid UTF-8, such as a cut sequence or an encoded
  // surrogate. The string with a nul needs its length of 12 spelled out, because building it from
  // the literal alone would stop after four characters.
  const std::string texts[] = {"",
                               "plain",
                               "quote \" and backslash \\ and slash /",
                               "controls \b\f\n\r\t\x01\x1f\x7f",
                               "caf\u00e9 \u65e5\u672c \U0001F600",
                               "bad \xff\xfe bytes \xe6\x97 cut \xed\xa0\x80 surrogate",
                               std::string("nul \0 inside", 12),
                               "/home/u/Videos/A [b] [1080p\u2192720p].mp4"};
  const double numbers[] = {0.0,  -0.0, 42.5, 100.0, 1.0 / 3.0,    1e300,        5e-324,
                            1e21, 1e-7, inf,  -inf,  std::nan(""), 123456789.125};
  const uint64_t counts[] = {0, 1, 4294967296ull, 18446744073709551615ull};
  size_t i = 0;
  for (const auto& t : texts) {
    DownloadJob job = fresh_job();
    job.id = job.videoId = job.url = job.title = job.quality = job.format = t;
    job.thumbnail = job.uploader = job.outputPath = job.outputDir = job.error = t;
    job.technicalDetails = job.startedAt = job.completedAt = job.audioLanguage = t;
    // Shifting the index by field gives neighbouring fields different values. For the first text,
    // i is 0: duration and speed get 0.0, progress gets numbers[3], which is 100.0, eta and
    // totalBytes get 0 and downloadedBytes gets 1.
    const double n = numbers[i % std::size(numbers)];
    job.duration = job.speed = n;
    job.progress = numbers[(i + 3) % std::size(numbers)];
    job.eta = job.totalBytes = counts[i % std::size(counts)];
    job.downloadedBytes = counts[(i + 1) % std::size(counts)];
    ++i;
    jobs.push_back(job);
  }
  // The eight texts bring duration and speed only as far as numbers[7], and progress from
  // numbers[3] to numbers[10]. This loop puts all thirteen values through all three fields.
  for (double n : numbers) {
    DownloadJob job = fresh_job();
    job.progress = n;
    job.speed = n;
    job.duration = n;
    jobs.push_back(job);
  }
  for (uint64_t c : counts) {
    DownloadJob job = fresh_job();
    job.downloadedBytes = c;
    job.totalBytes = c;
    job.eta = c;
    jobs.push_back(job);
  }
  for (const auto& job : jobs) {
    SCOPED_TRACE(json::to_json(job));
    EXPECT_EQ(serialize_download_job(job), json::to_json(job));
    // Starting from a buffer that already holds text shows that the job is appended and the
    // earlier characters stay.
    std::string appended = "[1,";
    append_download_job(appended, job);
    EXPECT_EQ(appended, "[1," + json::to_json(job));
  }
  EXPECT_EQ(serialize_download_jobs(jobs), json::to_json(jobs));
  EXPECT_EQ(serialize_download_jobs({jobs[0]}), json::to_json(std::vector<DownloadJob>{jobs[0]}));
}

TEST(DownloadStatus, NamesActiveAndEnded) {
  struct Case {
    DownloadStatus status;
    std::string_view name;
    bool active;
    bool ended;
  };
  // Active and ended are not opposites: Paused is neither, so code that tests one must not infer
  // the other.
  const Case cases[] = {
      {DownloadStatus::Queued, "queued", true, false},
      {DownloadStatus::Preparing, "preparing", true, false},
      {DownloadStatus::Downloading, "downloading", true, false},
      {DownloadStatus::Merging, "merging", true, false},
      {DownloadStatus::Completed, "completed", false, true},
      {DownloadStatus::Failed, "failed", false, true},
      {DownloadStatus::Cancelled, "cancelled", false, true},
      {DownloadStatus::Skipped, "skipped", false, true},
      {DownloadStatus::Paused, "paused", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::enum_name(c.status), c.name);
    EXPECT_EQ(is_active_status(c.status), c.active) << c.name;
    EXPECT_EQ(is_ended_status(c.status), c.ended) << c.name;
    auto read = json::from_text<DownloadStatus>("\"" + std::string(c.name) + "\"");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, c.status);
  }
  // Names are matched by exact case, so the capital C makes this an unknown variant.
  auto wrong = json::from_text<DownloadStatus>(R"("Completed")");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().detail,
            "unknown variant `Completed`, expected one of `queued`, `preparing`, `downloading`, "
            "`merging`, `completed`, `failed`, `cancelled`, `skipped`, `paused`");
}

TEST(ProgressJson, Forms) {
  // Positions map to d, t, te, s and e in that order; the nulls in second and fifth place leave t
  // and e empty.
  auto arr = parse_progress_json(R"([1024,null,4096.5,"fast",null])");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->d, json::Value(1024));
  EXPECT_FALSE(arr->t);
  EXPECT_EQ(arr->te, json::Value(4096.5));
  EXPECT_EQ(arr->s, json::Value("fast"));  // taken as read; the parser decides
  EXPECT_FALSE(arr->e);

  // The object form goes by key: order is free, the unknown x is ignored and absent keys stay
  // empty.
  auto obj = parse_progress_json(R"({"e":7,"d":1,"x":[]})");
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(obj->e, json::Value(7));
  EXPECT_EQ(obj->d, json::Value(1));
  EXPECT_FALSE(obj->t || obj->te || obj->s);

  struct Case {
    std::string text;
    std::string error;
  };
  // An empty error means that only the refusal is checked, not its wording.
  const Case cases[] = {
      {"[1,2,3,4]", "invalid length 4, expected struct ProgressJson with 5 elements"},
      {"[1,2,3,4,5,6]", "invalid length 6, expected fewer elements in array"},
      {"[1,2,3,4,NA]", ""},  // not JSON: the caller replaces NA first
      {"7", "invalid type: integer `7`, expected struct ProgressJson"},
  };
  for (const auto& c : cases) {
    auto r = parse_progress_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().detail, c.error);
    }
  }
}

TEST(Events, Payloads) {
  DownloadJob job = fresh_job();
  job.status = DownloadStatus::Failed;
  job.error = "Video unavailable.";
  job.progress = 12.0;
  EXPECT_EQ(json::to_json(download_status_payload(job)),
            R"({"taskId":"0b7e4a1c-2d3f-4a5b-8c6d-7e8f9a0b1c2d","status":"failed",)"
            R"("error":"Video unavailable.","technicalDetails":null,"outputPath":null,)"
            R"("progress":12.0,"errorKind":null})");
  // The failure's kind goes with its status; the job's own record keeps it
  // to itself.
  job.errorKind = "video_unavailable";
  EXPECT_NE(json::to_json(download_status_payload(job)).find(R"("errorKind":"video_unavailable"})"),
            std::string::npos);
  EXPECT_EQ(serialize_download_job(job).find("errorKind"), std::string::npos);

  DownloadProgressPayload progress{
      "t1", DownloadStatus::Merging, 99.5, 10, std::nullopt, std::nullopt, 3, "/d/a.mp4"};
  EXPECT_EQ(json::to_json(progress),
            R"({"taskId":"t1","status":"merging","progress":99.5,"downloadedBytes":10,)"
            R"("totalBytes":null,"speed":null,"eta":3,"filename":"/d/a.mp4"})");

  EXPECT_EQ(json::to_json(AnalyzeProgressPayload{}),
            R"({"current":1,"total":1,"message":"Analyzing videos..."})");

  EXPECT_EQ(json::to_json(DeepLinkResult{7, true, "https://v.example/w", std::nullopt}),
            R"({"id":7,"accepted":true,"url":"https://v.example/w","reason":null})");
  EXPECT_EQ(json::to_json(DeepLinkResult{8, false, std::nullopt, DeepLinkRejectReason::MissingUrl}),
            R"({"id":8,"accepted":false,"url":null,"reason":"missing_url"})");

  EXPECT_EQ(json::to_json(UpdateProgress{65536, std::nullopt}),
            R"({"downloaded":65536,"total":null})");
  EXPECT_EQ(json::to_json(UpdateProgress{1, 2}), R"({"downloaded":1,"total":2})");
  EXPECT_EQ(json::to_json(LogEntry{"2026-03-01T14:05:09+00:00", "warn", "a \"b\""}),
            R"({"timestamp":"2026-03-01T14:05:09+00:00","level":"warn","message":"a \"b\""})");
  EXPECT_EQ(json::to_json(AppNotice{"Download completed", "2 downloads finished"}),
            R"({"title":"Download completed","body":"2 downloads finished"})");
}

TEST(Events, DeepLinkRejectReasonNames) {
  struct Case {
    DeepLinkRejectReason reason;
    std::string_view written;
    std::string_view logged;
  };
  // A reason has two spellings that must stay apart: the JSON name in snake case and the log name,
  // which equals the enumerator.
  const Case cases[] = {
      {DeepLinkRejectReason::TooLong, "too_long", "TooLong"},
      {DeepLinkRejectReason::Malformed, "malformed", "Malformed"},
      {DeepLinkRejectReason::MissingUrl, "missing_url", "MissingUrl"},
      {DeepLinkRejectReason::NotHttp, "not_http", "NotHttp"},
      {DeepLinkRejectReason::Blocked, "blocked", "Blocked"},
      {DeepLinkRejectReason::Unsupported, "unsupported", "Unsupported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_json(c.reason), "\"" + std::string(c.written) + "\"");
    EXPECT_EQ(deep_link_reject_reason_log_name(c.reason), c.logged);
  }
}

}  // namespace
}  // namespace halvexa
