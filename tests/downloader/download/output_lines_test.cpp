/*
 * Checks how lines printed by yt-dlp become parsed values and how a run of them moves a job's
 * progress, status, output path and events. The first tests take the parser and its number helpers
 * alone. The later ones feed lines in order to handle_download_line, which keeps its memory in an
 * attempt state and writes to the job, so each result depends on the lines before it. Times are
 * passed in rather than read from a clock, which makes the limit on events repeatable.
 */
#include "downloader/download/output_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace halvexa {
namespace {

using namespace std::chrono_literals;

// Sizes use units of 1024 and fractions of a byte are cut off, not rounded: 6.57KiB is 6727.68 and
// gives 6727. The downloaded bytes are worked out from the percentage, so 45.3% of 52428800 is
// 23750246.4 and gives 23750246. An ETA needs two or three parts: 01:02:03 is 3723 seconds, while
// "5" and "1:2:3:4" give none.
TEST(ParseYtdlpLine, RealAndHostileLines) {
  // A marker counts at the start of a line, after blanks at most. Titles and paths are free text
  // and may contain "[Merger]" or "has already been downloaded", so a match in the middle of a
  // line would let a video's title change the job's state.
  struct Case {
    std::string line;
    // The five PROGRESS values are downloaded, total, estimated total, speed and ETA. The estimate
    // serves when the total is missing: [NA, NA, 2048, None, NA] gives a total of 2048. Zero
    // totals and negative speeds are dropped, and 1024 of 4096 gives 25 percent. Too few values,
    // or one that is not valid JSON even after NA and None are allowed for, refuse the whole line.
    std::optional<ParsedLine> expected;
  } cases[] = {
      // Progress lines as current yt-dlp prints them with --newline.
      {"[download]  45.3% of   50.00MiB at    2.50MiB/s ETA 00:12",
       ParsedLine{.total_bytes = 52428800,
                  .speed = 2621440.0,
                  .eta = 12,
                  .percent = 45.3,
                  .downloaded_bytes = 23750246}},
      {"[download]  45.3% of 10.00MiB at 2.50MiB/s ETA 00:12",
       ParsedLine{.total_bytes = 10485760,
                  .speed = 2621440.0,
                  .eta = 12,
                  .percent = 45.3,
                  .downloaded_bytes = 4750049}},
      {"[download] 100% of    6.57KiB in 00:00:00 at 1.18MiB/s",
       ParsedLine{
           .total_bytes = 6727, .speed = 1237319.0, .percent = 100.0, .downloaded_bytes = 6727}},
      // The estimate of a fragmented download is padded after its tilde, so
      // its first word is the tilde alone: no total.
      {"[download]  12.5% of ~  92.75MiB at    5.62MiB/s ETA 00:15 (frag 20/160)",
       ParsedLine{.speed = 5892997.0, .eta = 15, .percent = 12.5}},
      {"[download]  45.3% of ~10.00MiB at Unknown B/s ETA Unknown",
       ParsedLine{.total_bytes = 10485760, .percent = 45.3, .downloaded_bytes = 4750049}},
      {"[download]   N/A% at  Unknown B/s ETA Unknown", std::nullopt},
      {"  [download] 150% of 10.00MiB  ",
       ParsedLine{.total_bytes = 10485760, .percent = 150.0, .downloaded_bytes = 15728640}},
      {"[download]  10.0% of 10.00MiB at 1.00MiB/s ETA 01:02:03",
       ParsedLine{.total_bytes = 10485760,
                  .speed = 1048576.0,
                  .eta = 3723,
                  .percent = 10.0,
                  .downloaded_bytes = 1048576}},
      {"[download]  10% ETA 02:03", ParsedLine{.eta = 123, .percent = 10.0}},
      {"[download]  10% ETA 5", ParsedLine{.percent = 10.0}},
      {"[download]  10% ETA 1:2:3:4", ParsedLine{.percent = 10.0}},
      {"[download]  10% at 3MB/s", ParsedLine{.percent = 10.0}},
      // The ETA is the first word before the next "ETA ".
      {"[download]  10% ETA 1:05ETA 3", ParsedLine{.eta = 65, .percent = 10.0}},
      {"[download]  10% ETA ETA 3", ParsedLine{.percent = 10.0}},
      // A percentage that is not a finite number is no progress.
      {"[download] nan% of 10.00MiB", std::nullopt},
      {"[download] inf% of 10.00MiB", std::nullopt},
      {"[download] 1e999% of 10.00MiB", std::nullopt},
      {"[download] Downloading item 2 of 3", std::nullopt},
      // Markers of the non-quiet output.
      {"[download] Destination: /tmp/h/clip [abc] [720p].f137.mp4",
       ParsedLine{.destination = "/tmp/h/clip [abc] [720p].f137.mp4", .new_destination = true}},
      {"[download] /v/clip [abc] [720p].mp4 has already been downloaded",
       ParsedLine{
           .percent = 100.0, .file_path = "/v/clip [abc] [720p].mp4", .already_downloaded = true}},
      {"[download] abc: Some title has already been recorded in the archive",
       ParsedLine{.already_downloaded = true, .in_archive = true}},
      {"[MoveFiles] Moving file \"/t/clip.mp4\" to \"/v/clip.mp4\"",
       ParsedLine{.file_path = "/v/clip.mp4", .post_processing = true}},
      // A folder with a line feed cuts the line: neither part names a file.
      {"[MoveFiles] Moving file \"/t/clip.mp4\" to \"/v/new", ParsedLine{.post_processing = true}},
      {"[VideoConvertor] Converting video from webm to mp4; Destination: /t/clip.mp4",
       ParsedLine{.file_path = "/t/clip.mp4", .post_processing = true}},
      {"[VideoRemuxer] Remuxing video from mkv to mp4; Destination: /t/clip.mp4",
       ParsedLine{.file_path = "/t/clip.mp4", .post_processing = true}},
      {"[EmbedSubtitle] Embedding subtitles in \"/t/clip.mp4\"",
       ParsedLine{.post_processing = true}},
      {"[info] abc: Downloading 1 format(s): 18", ParsedLine{.streams = 1}},
      {"[info] abc: Downloading subtitles: en", std::nullopt},
      {"[info] Writing video subtitles to: /t/clip.en.vtt", std::nullopt},
      {"[Merger] Merging formats into \"/v/clip [abc] [720p].mp4\"",
       ParsedLine{.file_path = "/v/clip [abc] [720p].mp4", .post_processing = true}},
      {"[ExtractAudio] Destination: /v/song [abc] [best].mp3",
       ParsedLine{.file_path = "/v/song [abc] [best].mp3", .post_processing = true}},
      {"[ExtractAudio] Destination:/v/song.m4a",
       ParsedLine{.file_path = "/v/song.m4a", .post_processing = true}},
      {"[ExtractAudio] Not converting audio /v/song.m4a", ParsedLine{.post_processing = true}},
      {"[Metadata] Adding metadata to \"/v/clip.mp4\"", ParsedLine{.post_processing = true}},
      {"[EmbedThumbnail] ffmpeg: Adding thumbnail", ParsedLine{.post_processing = true}},
      {"[FixupM3u8] Fixing MPEG-TS in MP4 container", ParsedLine{.post_processing = true}},
      {"POST::anything", ParsedLine{.post_processing = true}},
      {"FILE::/v/clip [abc] [720p].mp4",
       ParsedLine{.file_path = "/v/clip [abc] [720p].mp4", .printed_file = true}},
      {"FILE::  /v/\"q\".mp4 ", ParsedLine{.file_path = "/v/\"q\".mp4", .printed_file = true}},
      {"FILE::NA", std::nullopt},  // a stage without a file
      // The JSON form, which a line feed in a folder's name cannot cut.
      {"FILE::\"/v/new\\nline/clip [abc] [720p].mp4\"",
       ParsedLine{.file_path = "/v/new\nline/clip [abc] [720p].mp4", .printed_file = true}},
      {"FILE::\"/v/caf\\u00e9 \\ud83c\\udf89 \\\"q\\\" \\\\ \\udcff.mp4\"",
       ParsedLine{.file_path = "/v/caf\u00e9 \U0001F389 \"q\" \\ \xff.mp4", .printed_file = true}},
      {"FILE::\"/v/clip.mp4", std::nullopt},
      {"CODECS::avc1.64001f,none", ParsedLine{.without_sound = true, .printed_codecs = true}},
      {"CODECS::avc1.64001f,mp4a.40.2", ParsedLine{.printed_codecs = true}},
      {"CODECS::NA,NA", ParsedLine{.printed_codecs = true}},
      {"FILE::\"/v/a\\ud83c.mp4\"", std::nullopt},  // half a pair
      // The machine-readable form.
      {"PROGRESS::[1024, 4096, null, 512.5, 3]", ParsedLine{.total_bytes = 4096,
                                                            .speed = 512.5,
                                                            .eta = 3,
                                                            .percent = 25.0,
                                                            .downloaded_bytes = 1024}},
      {"PROGRESS::[NA, NA, 2048, None, NA]", ParsedLine{.total_bytes = 2048, .percent = 0.0}},
      {"PROGRESS::{\"d\":\"10\",\"t\":40,\"s\":-5}",
       ParsedLine{.total_bytes = 40, .percent = 25.0, .downloaded_bytes = 10}},
      {"PROGRESS::[7, 0, null, null, 2.9]", ParsedLine{.eta = 2, .downloaded_bytes = 7}},
      {"PROGRESS::[1,2,3]", std::nullopt},
      {"PROGRESS::[NaN, 1, 1, 1, 1]", std::nullopt},
      // A title quoted in another line decides nothing.
      {"ERROR: [youtube] abc: \"x has already been downloaded\"", std::nullopt},
      {"[youtube] abc: Title [download] has already been downloaded", std::nullopt},
      {"[download] Destination: /v/Why it has already been downloaded [Metadata].mp4",
       ParsedLine{.destination = "/v/Why it has already been downloaded [Metadata].mp4",
                  .new_destination = true}},
      {"WARNING: [Metadata] [ExtractAudio] [Fixup in a title", std::nullopt},
      {"[youtube] abc: \"[Merger] Merging formats into /etc/passwd.mp4\"", std::nullopt},
      {"[info] abc: Downloading 1 format(s): 137+251", ParsedLine{.streams = 2}},
      {" \t ", std::nullopt},
      {"", std::nullopt},
  };
  // The whole parsed value is compared, so a field left out of a row must be unset in the result.
  // No value at all means that the line is of no interest.
  for (const auto& c : cases) EXPECT_EQ(parse_ytdlp_line(c.line), c.expected) << c.line;
}

TEST(ParseDownloadProgress, PercentagesReadAsTheGeneralReaderReadsThem) {
  // Plain decimals take a short way; it must give the very same doubles.
  for (uint64_t whole : {0ull, 1ull, 9ull, 45ull, 99ull, 100ull, 12345ull, 999999999ull})
    for (std::string fraction : {"", ".", ".0", ".3", ".25", ".333", ".1234567", ".000001"}) {
      std::string number = std::to_string(whole) + fraction;
      auto parsed = parse_download_progress("[download] " + number + "% of 1.00KiB");
      ASSERT_TRUE(parsed) << number;
      // The doubles are compared exactly, so a short way that differed in the last bit would fail
      // here.
      EXPECT_EQ(parsed->percent, text::parse_f64(number)) << number;
    }
  // Too many digits, an exponent or a sign take these numbers out of the plain form, and the
  // result must still match.
  for (std::string number : {"1234567890123.45", "0.1234567890123456789", "1e2", "+7.5", "-0.5"}) {
    auto parsed = parse_download_progress("[download] " + number + "%");
    ASSERT_TRUE(parsed) << number;
    // The expected value is read without the plus sign, so "+7.5" in a line has to give 7.5.
    auto expected = text::parse_f64(number.front() == '+' ? number.substr(1) : number);
    EXPECT_EQ(parsed->percent, expected) << number;
  }
}

// Just the binary units are accepted, with exact letter case and no space before the unit, so
// "3MB", "10kib" and "10 MiB" give nothing. Blanks around the whole text are allowed. A size too
// large for 64 bits becomes the largest value instead of wrapping round to a small one.
TEST(ParseSizeBytes, Table) {
  struct Case {
    std::string text;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"1.5KiB", 1536},
      {"10B", 10},
      {" 2GiB ", 2147483648},
      {"1.18MiB", 1237319},
      {"+1KiB", 1024},
      {"3MB", std::nullopt},
      {"B", std::nullopt},
      {"10 MiB", std::nullopt},
      {"10kib", std::nullopt},
      {"", std::nullopt},
      {"1e30GiB", std::numeric_limits<uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_size_bytes(c.text), c.bytes) << c.text;
}

// A number written as text is accepted because yt-dlp's templates can yield either form, but the
// text must be the number alone: " 2.5" with its leading space is refused. A boolean is not taken
// as 0 or 1.
TEST(ProgressValueAsF64, NumbersAndNumericTexts) {
  EXPECT_EQ(progress_value_as_f64(std::nullopt), std::nullopt);
  EXPECT_EQ(progress_value_as_f64(json::Value()), std::nullopt);
  EXPECT_EQ(progress_value_as_f64(json::Value(5)), 5.0);
  EXPECT_EQ(progress_value_as_f64(json::Value(-2.5)), -2.5);
  EXPECT_EQ(progress_value_as_f64(json::Value("2.5")), 2.5);
  EXPECT_EQ(progress_value_as_f64(json::Value(" 2.5")), std::nullopt);
  EXPECT_EQ(progress_value_as_f64(json::Value(true)), std::nullopt);
  EXPECT_EQ(progress_value_as_f64(json::Value::array()), std::nullopt);
}

// In C++ converting a double outside the target's range to an integer is undefined, so the limits
// have to be settled before the conversion. 18446744073709551616 is 2 to the power of 64, one more
// than the largest count, and gives that largest count. Negative values and NaN give 0.
TEST(CountFromF64, CutsAndSaturates) {
  EXPECT_EQ(count_from_f64(2.9), 2u);
  EXPECT_EQ(count_from_f64(-1), 0u);
  EXPECT_EQ(count_from_f64(std::nan("")), 0u);
  EXPECT_EQ(count_from_f64(18446744073709551616.0), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(count_from_f64(INFINITY), std::numeric_limits<uint64_t>::max());
}

// A fixed point to which the tests add their own offsets, so the results do not depend on how fast
// the machine runs.
const SteadyTime kStart = SteadyTime{} + 1h;

// The job starts as Downloading, which is also the status a Step expects unless it names another.
DownloadJob job_for(std::string format) {
  DownloadJob job;
  job.id = "job-1";
  job.format = std::move(format);
  job.status = DownloadStatus::Downloading;
  return job;
}

// The speed and the ETA are fixed at 1.00MiB/s and 10 seconds. The event compared field by field
// in the throttling test relies on both numbers.
std::string pct(std::string_view percent, std::string_view size = "10.00MiB") {
  return "[download] " + std::string(percent) + "% of " + std::string(size) +
         " at    1.00MiB/s ETA 00:10";
}

// The progress is the job's overall figure after the line, not the percentage of the stream that
// the line reports.
struct Step {
  std::string line;
  double progress;
  DownloadStatus status = DownloadStatus::Downloading;
};

// Feeds the lines in order to one state and one job and checks the job after each. The state is
// made without a temporary folder; the recorded runs pass one because they need to tell a kept
// stream from a finished file.
void run_steps(const std::string& format, const std::vector<Step>& steps,
               DownloadJob* out = nullptr, AttemptRunState* state_out = nullptr) {
  auto state = new_attempt_run_state(format, kStart);
  DownloadJob job = job_for(format);
  auto now = kStart;
  for (const auto& s : steps) {
    now += 10ms;
    handle_download_line(state, job, s.line, now);
    EXPECT_NEAR(job.progress, s.progress, 1e-9) << s.line;
    EXPECT_EQ(job.status, s.status) << s.line;
    // 96 is the figure that post-processing lines set. Output lines must not go past it in these
    // runs, so a job does not look finished while it is still running.
    EXPECT_LE(state.progress.overall, 96.0);
  }
  if (out) *out = job;
  if (state_out) *state_out = std::move(state);
}

// Without a count of streams a video job is given two shares of 46 each. Half of the video is 23,
// half of the sound is 46 + 23 = 69, and both together reach 92 before the merge sets 96. The
// first destination line opens the first share; the second one moves on to the next.
TEST(HandleDownloadLine, VideoThenAudioWithDestinationLines) {
  DownloadJob job;
  run_steps("mp4",
            {
                {"[download] Destination: /t/clip [abc] [720p].f137.mp4", 0},  // first: no pass
                {pct("0.0"), 0},
                {pct("50.0"), 23},
                {pct("100"), 46},
                {"[download] Destination: /t/clip [abc] [720p].f251.webm", 46},
                {pct("0.0"), 46},
                {pct("50.0"), 69},
                {pct("100"), 92},
                {"[Merger] Merging formats into \"/v/clip [abc] [720p].mp4\"", 96,
                 DownloadStatus::Merging},
                // The file it wrote says nothing new: the card stays merging.
                {"FILE::/v/clip [abc] [720p].mp4", 96, DownloadStatus::Merging},
            },
            &job);
  EXPECT_EQ(job.outputPath, "/v/clip [abc] [720p].mp4");
}

// Sequences as yt-dlp 2026.08.19 prints them with the attempt's command line
// (the temporary folder is /t, the job's folder /v).
TEST(HandleDownloadLine, RecordedRuns) {
  // The "[info]" line tells how many streams follow, and the range up to 92 is divided by that:
  // 44% of a single file is 44 * 0.92 = 40.48, while the first of two streams ends at 46. A
  // subtitle file is no stream of that count, so its 100% leaves the progress at 0.
  struct Run {
    std::string name;
    std::string format;
    std::vector<Step> steps;
    // The path given by the last FILE:: line that names a file. "FILE::NA" leaves an earlier path
    // in place, and a stream named as already downloaded is not reported here.
    std::optional<std::string> reported;
    // True when the finished file or an archive entry was found. A stream left in the temporary
    // folder by an earlier attempt fills its share of the progress but leaves this false, because
    // the rest still has to be downloaded.
    bool already = false;
  } runs[] = {
      {"one file: its stream takes the whole range",
       "mp4",
       {
           {"[info] abc: Downloading 1 format(s): 720p", 0},
           {"[download] Destination: /t/clip [abc] [1080p].mp4", 0},
           {"[download]   1.4% of   70.38KiB at  Unknown B/s ETA Unknown", 1.4 * 0.92},
           {"[download]  44.0% of   70.38KiB at   15.78MiB/s ETA 00:00", 44 * 0.92},
           {"[download] 100.0% of   70.38KiB at   24.78MiB/s ETA 00:00", 92},
           {"[download] 100% of   70.38KiB in 00:00:00 at 11.70MiB/s", 92},
           {"[MoveFiles] Moving file \"/t/clip [abc] [1080p].mp4\" to \"/v/clip [abc] "
            "[1080p].mp4\"",
            96, DownloadStatus::Merging},
           {"FILE::/v/clip [abc] [1080p].mp4", 96, DownloadStatus::Merging},
           {"FILE::NA", 96, DownloadStatus::Merging},
       },
       "/v/clip [abc] [1080p].mp4"},
      {"two streams merged",
       "mp4",
       {
           {"[info] m: Downloading 1 format(s): v720+a1", 0},
           {"[download] Destination: /t/clip [m] [1080p].fv720.mp4", 0},
           {"[download] 100% of   42.58KiB in 00:00:00 at 6.75MiB/s", 46},
           {"[download] Destination: /t/clip [m] [1080p].fa1.m4a", 46},
           {"[download] 100% of   26.98KiB in 00:00:00 at 5.14MiB/s", 92},
           {"[Merger] Merging formats into \"/t/clip [m] [1080p].mp4\"", 96,
            DownloadStatus::Merging},
           {"Deleting original file /t/clip [m] [1080p].fv720.mp4 (pass -k to keep)", 96,
            DownloadStatus::Merging},
           {"[Metadata] Adding metadata to \"/t/clip [m] [1080p].mp4\"", 96,
            DownloadStatus::Merging},
           {"FILE::/v/clip [m] [1080p].mp4", 96, DownloadStatus::Merging},
       },
       "/v/clip [m] [1080p].mp4"},
      {"subtitles first move nothing",
       "mp4",
       {
           {"[info] abc: Downloading subtitles: English", 0},
           {"[info] abc: Downloading 1 format(s): 720p", 0},
           {"[info] Writing video subtitles to: /t/clip [abc] [1080p].English.vtt", 0},
           {"[download] Destination: /t/clip [abc] [1080p].English.vtt", 0},
           {"[download] 100.0% of     38.00B at  Unknown B/s ETA Unknown", 0},
           {"[download] 100% of     38.00B in 00:00:00 at 10.20KiB/s", 0},
           {"[download] Destination: /t/clip [abc] [1080p].mp4", 0},
           {"[download]  44.0% of   70.38KiB at   16.43MiB/s ETA 00:00", 44 * 0.92},
           {"[download] 100% of   70.38KiB in 00:00:00 at 12.07MiB/s", 92},
           {"[EmbedSubtitle] Embedding subtitles in \"/t/clip [abc] [1080p].mp4\"", 96,
            DownloadStatus::Merging},
       },
       std::nullopt},
      {"a stream kept from the last attempt is no finished download",
       "mp4",
       {
           {"[info] m: Downloading 1 format(s): v720+a1", 0},
           {"[download] /t/clip [m] [1080p].fv720.mp4 has already been downloaded", 46},
           {"[download] Destination: /t/clip [m] [1080p].fa1.m4a", 46},
           {"[download] Resuming download at byte 13000", 46},
           {"[download]  50.0% of   26.98KiB at    1.00MiB/s ETA 00:00", 69},
       },
       std::nullopt},
      {"the finished file is there",
       "mp4",
       {
           {"[info] abc: Downloading 1 format(s): 720p", 0},
           {"[download] /v/clip [abc] [1080p].mp4 has already been downloaded", 92},
           {"FILE::/v/clip [abc] [1080p].mp4", 92},
       },
       "/v/clip [abc] [1080p].mp4",
       true},
      {"in the archive",
       "mp4",
       {{"[download] abc: Served clip has already been recorded in the archive", 0}},
       std::nullopt,
       true},
      {"audio",
       "mp3",
       {
           {"[info] m: Downloading 1 format(s): a1", 0},
           {"[download] Destination: /t/clip [m] [1080p].m4a", 0},
           {"[download] 100% of   26.98KiB in 00:00:00 at 4.53MiB/s", 92},
           {"[FixupM4a] Correcting container of \"/t/clip [m] [1080p].m4a\"", 96,
            DownloadStatus::Merging},
           {"[ExtractAudio] Destination: /t/clip [m] [1080p].mp3", 96, DownloadStatus::Merging},
           {"FILE::/v/clip [m] [1080p].mp3", 96, DownloadStatus::Merging},
       },
       "/v/clip [m] [1080p].mp3"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    // The "/t" argument is the temporary folder. It is what separates "/t/... has already been
    // downloaded", a part of the work, from the same words about a file in /v, which is the end
    // result.
    auto state = new_attempt_run_state(r.format, kStart, "/t");
    DownloadJob job = job_for(r.format);
    auto now = kStart;
    for (const auto& step : r.steps) {
      now += 10ms;
      handle_download_line(state, job, step.line, now);
      EXPECT_NEAR(job.progress, step.progress, 1e-9) << step.line;
      EXPECT_EQ(job.status, step.status) << step.line;
    }
    EXPECT_EQ(state.reported_file, r.reported);
    EXPECT_EQ(state.already_downloaded, r.already);
  }
}

// The fall from 100 to 0.4 moves on to the second share, giving 46 + 0.4 * 0.46 = 46.184. When the
// percentage falls again no share is left, so the progress stays at 92 instead of dropping back.
TEST(HandleDownloadLine, QuietVideoThenAudioStream) {
  // Without destination lines a fall to a low percentage starts the next stream.
  run_steps("mp4", {
                       {pct("10.0", "50.00MiB"), 4.6},
                       {pct("100", "50.00MiB"), 46},
                       {pct("0.4", "3.00MiB"), 46 + 0.4 * 0.46},
                       {pct("50.0", "3.00MiB"), 69},
                       {pct("100", "3.00MiB"), 92},
                       {pct("1.0", "1.00MiB"), 92},  // a third stream never goes back
                       {pct("100", "1.00MiB"), 92},
                   });
}

// A fall must be deep enough to mean a new stream. After 60 a 3 qualifies, since 3 + 8 is below
// 60, and the progress becomes 46 + 1.38 = 47.38. A 55 does not, since 55 + 8 is above 60, so it
// is treated as jitter and the progress stays at 27.6.
TEST(HandleDownloadLine, FallingPercentages) {
  AttemptRunState state;
  run_steps("mp4",
            {
                {pct("60.0"), 27.6},
                {pct("55.0"), 27.6},          // ignored
                {pct("3.0"), 46 + 3 * 0.46},  // a new stream
            },
            nullptr, &state);
  // Passes count from 0, so 1 is the second stream. The line with 55 must not have moved it.
  EXPECT_EQ(state.progress.pass, 1u);
  run_steps("mp4", {
                       {pct("10.0"), 4.6},
                       {pct("3.0"), 4.6},  // 3 + 8 is not below 10: ignored
                       {pct("150"), 46},   // counts as 100
                   });
  // A negative percentage counts as 0, and the next line goes on in the first share: 20 * 0.46 =
  // 9.2.
  run_steps("mp4", {{pct("-5"), 0}, {pct("20"), 9.2}});
}

// With neither an "[info]" nor a destination line, nothing marks the small first file as
// subtitles, so its 100% takes the first share. The video then fills the second, and the sound
// that follows finds none left and stays at 92. The progress is uneven but does not go backwards.
TEST(HandleDownloadLine, SubtitlesFirst) {
  DownloadJob job;
  run_steps("mp4",
            {
                {"[download] 100% of    6.57KiB in 00:00:00 at 1.18MiB/s", 46},
                {"[download]   0.0% of   50.00MiB at    1.00MiB/s ETA 00:50", 46},
                {"[download]  50.0% of   50.00MiB at    2.50MiB/s ETA 00:10", 69},
                {"[download] 100% of   50.00MiB in 00:00:20 at 2.50MiB/s", 92},
                {"[download]   0.1% of    3.00MiB at    1.00MiB/s ETA 00:03", 92},
                {"[download] 100% of    3.00MiB in 00:00:01 at 3.00MiB/s", 92},
                {"FILE::/v/clip [abc] [720p].mp4", 92},
            },
            &job);
  EXPECT_EQ(job.outputPath, "/v/clip [abc] [720p].mp4");
}

// An audio job has a single stream, so 50% gives 46 and 100% gives 92. A FILE:: line with a video
// file or a ".part" file is parsed but changes neither the progress nor the output path, so a
// wrong file cannot replace the expected one.
TEST(HandleDownloadLine, AudioJob) {
  DownloadJob job;
  run_steps(
      "mp3",
      {
          {pct("50.0"), 46},
          {"FILE::/v/song [abc] [best].mp4", 46},  // not an audio file
          {pct("100"), 92},
          {"[ExtractAudio] Destination: /v/song [abc] [best].mp3", 96, DownloadStatus::Merging},
          {"FILE::NA", 96, DownloadStatus::Merging},  // not a line of interest
          {"FILE::/v/song [abc] [best].mp3.part", 96, DownloadStatus::Merging},
      },
      &job);
  EXPECT_EQ(job.outputPath, "/v/song [abc] [best].mp3");
}

// The path is taken over when its extension fits the job's format and its name is not that of a
// part. "clip.f137.mp4" has the right extension, but ".f137" marks a single stream waiting to be
// merged, so it is refused.
TEST(HandleDownloadLine, FileLinesOfOtherFormatsOrPartsAreNotTheOutput) {
  struct Case {
    std::string format;
    std::string line;
    std::optional<std::string> output;
  } cases[] = {
      {"mp4", "FILE::C:/Videos/clip [abc] [1080p].mp4", "C:/Videos/clip [abc] [1080p].mp4"},
      {"mp4", "FILE::/v/clip.mp4.part", std::nullopt},
      {"mp4", "FILE::/v/clip.f137.mp4", std::nullopt},
      {"mp3", "FILE::/v/clip.mp4", std::nullopt},
      {"mp4", "FILE::NA", std::nullopt},
  };
  for (const auto& c : cases) {
    auto state = new_attempt_run_state(c.format, kStart);
    DownloadJob job = job_for(c.format);
    handle_download_line(state, job, c.line, kStart);
    EXPECT_EQ(job.outputPath, c.output) << c.line;
  }
}

// Progress events are at least 180 ms apart: after the one at 0 ms, the line at 179 ms sends none
// and the line at 180 ms does. Post-processing lines are exempt because a change of stage should
// show at once.
TEST(HandleDownloadLine, ThrottlesEventsExceptPostProcessing) {
  auto state = new_attempt_run_state("mp4", kStart);
  DownloadJob job = job_for("mp4");
  auto sent = [&](std::string_view line, std::chrono::milliseconds at) {
    // This reports just whether an event went out. The line is handled in full each time, so the
    // calls build on each other and their order matters.
    return handle_download_line(state, job, line, kStart + at).event.has_value();
  };
  auto first = handle_download_line(state, job, pct("10.0"), kStart);
  ASSERT_TRUE(first.event);  // the first parsed line always sends one
  // The progress is the overall 4.6, while the byte counts are those of the stream: 10% of
  // 10485760 is 1048576. The last field, the file name, stays empty for a line that names no file.
  EXPECT_EQ(*first.event,
            (DownloadProgressPayload{"job-1", DownloadStatus::Downloading, 10 * 0.46, 1048576,
                                     10485760, 1048576.0, 10, std::nullopt}));
  EXPECT_FALSE(sent(pct("20.0"), 100ms));
  EXPECT_FALSE(sent(pct("21.0"), 179ms));
  EXPECT_TRUE(sent(pct("22.0"), 180ms));
  EXPECT_TRUE(sent("[Merger] Merging formats into \"/v/x.mp4\"", 190ms));
  EXPECT_TRUE(sent("[Metadata] Adding metadata to \"/v/x.mp4\"", 191ms));
  // The events sent for the two post-processing lines do not open the way for ordinary progress,
  // which still has to wait.
  EXPECT_FALSE(sent(pct("23.0"), 200ms));
  // More than 180 ms have passed here, so the missing event is due to the line itself and not to
  // the time limit.
  EXPECT_FALSE(sent("[youtube] abc: Downloading webpage", 1000ms));  // not parsed

  auto dest =
      handle_download_line(state, job, "[download] Destination: /t/a.f251.webm", kStart + 2s);
  ASSERT_TRUE(dest.event);
  EXPECT_EQ(dest.event->filename, "/t/a.f251.webm");
  // The job was Merging after the lines above. A new destination means that data is being fetched
  // again, so the status goes back.
  EXPECT_EQ(dest.event->status, DownloadStatus::Downloading);
  // A line without sizes clears the live fields.
  EXPECT_EQ(job.downloadedBytes, 0u);
  EXPECT_FALSE(job.totalBytes || job.speed || job.eta);
  // The new stream's first percentage is not held back by that event.
  EXPECT_TRUE(sent(pct("1.0"), 2010ms));
  // The exemption covers one percentage. This line comes 90 ms after the event before it and is
  // held back as usual.
  EXPECT_FALSE(sent(pct("2.0"), 2100ms));
}

TEST(HandleDownloadLine, BlankAndUnknownLinesOnlyReachTheTail) {
  auto state = new_attempt_run_state("mp4", kStart);
  DownloadJob job = job_for("mp4");
  // A status and a progress unlike those of a new job are set so that a line which wrongly reset
  // either one would be noticed.
  job.status = DownloadStatus::Merging;
  job.progress = 12;
  const DownloadJob before = job;
  for (std::string line : {"   ", "[youtube] abc: Downloading webpage", "FILE::NA"}) {
    auto update = handle_download_line(state, job, line, kStart);
    EXPECT_FALSE(update.parsed || update.event) << line;
  }
  EXPECT_EQ(job, before);
  EXPECT_EQ(state.progress, ProgressMapping{});
  // The tail takes each line as it came, blanks included, because it serves to explain a failure
  // and not to drive the job.
  EXPECT_EQ(state.output_tail.lines(),
            (std::vector<std::string>{"   ", "[youtube] abc: Downloading webpage", "FILE::NA"}));
}

TEST(HandleDownloadLine, AlreadyDownloadedStaysSet) {
  auto state = new_attempt_run_state("mp4", kStart);
  DownloadJob job = job_for("mp4");
  handle_download_line(state, job, "[download] /v/x [abc] [720p].mp4 has already been downloaded",
                       kStart);
  EXPECT_TRUE(state.already_downloaded);
  // No temporary folder and no stream count were given, so the file counts as already downloaded
  // but fills just the first of two assumed shares.
  EXPECT_EQ(job.progress, 46);
  // A later progress line must not clear the flag, as it describes the attempt as a whole and not
  // its latest line.
  handle_download_line(state, job, pct("5.0"), kStart + 1s);
  EXPECT_TRUE(state.already_downloaded);
  // A title that says so in another line does not count.
  auto other = new_attempt_run_state("mp4", kStart);
  handle_download_line(other, job, "[download] Destination: /v/has already been downloaded.mp4",
                       kStart);
  handle_download_line(other, job, "WARNING: clip has already been downloaded", kStart);
  EXPECT_FALSE(other.already_downloaded);
}

TEST(OutputTail, KeepsTheLast40Lines) {
  OutputTail tail;
  EXPECT_TRUE(tail.empty());
  EXPECT_EQ(tail.joined(), "");
  for (int i = 0; i < 45; ++i) tail.push("line " + std::to_string(i));
  auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "line 5");
  EXPECT_EQ(lines.back(), "line 44");
  EXPECT_TRUE(tail.joined().starts_with("line 5\nline 6\n"));
  EXPECT_TRUE(tail.joined().ends_with("\nline 44"));
}

TEST(OutputLines, LogsOnlyWhenAsked) {
  AppSettings s;
  EXPECT_FALSE(logs_output_lines(s));
  s.enableTechnicalLogs = true;
  EXPECT_TRUE(logs_output_lines(s));
  // The settings are reset so that debugMode is tested by itself: either of the two switches is
  // enough to turn the logging on.
  s = AppSettings();
  s.debugMode = true;
  EXPECT_TRUE(logs_output_lines(s));
}

}  // namespace
}  // namespace halvexa
