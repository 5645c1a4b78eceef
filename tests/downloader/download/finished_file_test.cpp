/*
 * Checks the steps that turn a downloaded file into a finished one: judging names by their
 * endings, telling a whole file from a cut one, clearing leftovers from the temp folder, and
 * renaming a file whose picture is smaller than asked for. The rules on names and labels are
 * tested with plain tables. The checks on media run ffprobe over small clips, which are cut at
 * chosen bytes or copied into the folders of a DownloadWorld. The size tests pass a job through
 * the probe and then look at its outputPath, its error and the files on disk. Where a tool must be
 * absent, slow or seen to run, FFPROBE_PATH points to a missing path or a shell script.
 */
#include "downloader/download/finished_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/process.hpp"
#include "downloader/download/download_world.hpp"
#include "shared/context.hpp"

namespace halvexa {
namespace {

// The endings .part, .ytdl and .temp match in either case, but the format tag must be a small "f"
// followed by digits alone up to the next dot. So "v.f137.mp4" counts, while "v.f13a.mp4" and
// "v.F137.mp4" do not.
TEST(IsIntermediateFile, Table) {
  struct Case {
    std::string path;
    bool intermediate;
  } cases[] = {
      {"a.part", true},
      {"A.YTDL", true},
      {"b.temp", true},
      {"/v/clip.mp4.part", true},
      {"v.f137.mp4", true},
      {"/v/x [abc] [1080p].f251.webm", true},
      {"v.f.mp4", false},
      {"v.f13a.mp4", false},
      {"v.mp4", false},
      {"v.F137.mp4", false},
      {"name.fx.f137.mp4", false},   // only the first ".f" is looked at
      {"/tmp/a.f137/v.mp4", false},  // folders do not count
      {"noext", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_intermediate_file(c.path), c.intermediate) << c.path;
}

// The wanted format picks a group of endings, not one exact ending: a webm passes for an mp4 job
// and a mov for a webm job, while sound and video endings do not stand in for each other. A right
// ending is not enough: "x.f137.mp4" is refused as an intermediate file, and a blank path is
// refused for any of these formats.
TEST(IsAcceptableOutput, Table) {
  struct Case {
    std::string path;
    std::string format;
    bool ok;
  } cases[] = {
      {"x.M4A", "mp3", true},
      {"/v/x.mp3", "mp3", true},
      {"x.mp4", "mp3", false},
      {"x.webm", "mp4", true},
      {"x.MKV", "mp4", true},
      {"x.mov", "webm", true},
      {"x.mp3", "mp4", false},
      {"x.f137.mp4", "mp4", false},
      {"clip.mp4.part", "mp4", false},
      {"   ", "mp4", false},
      {"", "mp3", false},
      {"C:/Videos/clip [abc] [1080p].mp4", "mp4", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_acceptable_output(c.path, c.format), c.ok) << c.path << " " << c.format;
}

using testing::DownloadWorld;
namespace fs = std::filesystem;

// Makes missing parent folders first, since opening an ofstream does not create them. Text already
// in the file is replaced.
void touch(const fs::path& p, std::string_view text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The first `bytes` of a file, as a download cut short leaves it.
fs::path cut_copy(const fs::path& from, const fs::path& to, size_t bytes) {
  // The count is held to the file's size, so a larger one copies the whole file, and 0 leaves an
  // existing but empty file.
  std::string all = testing::read_text(from);
  std::ofstream(to, std::ios::binary) << all.substr(0, std::min(bytes, all.size()));
  return to;
}

TEST(CheckWholeFile, TellsAFinishedFileFromOneCutShort) {
  DownloadWorld w;
  auto ctx = w.context();
  const std::chrono::milliseconds limit(20000);
  const WantedStreams av = wanted_streams("mp4");
  const WantedStreams sound = wanted_streams("mp3");
  // Index at the front (as yt-dlp's merges write it) and at the end.
  auto front = w.dir() / "front.mp4";
  testing::detail::make_clip({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f",
                              "lavfi", "-i", "sine=duration=4", "-c:v", "libx264", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart",
                              front.string()});
  const fs::path end = testing::Clips::av();
  EXPECT_EQ(check_whole_file(ctx, front.string(), av, limit), WholeFile::Whole);
  EXPECT_EQ(check_whole_file(ctx, end.string(), av, limit), WholeFile::Whole);
  EXPECT_EQ(check_whole_file(ctx, testing::mp3_clip().string(), sound, limit), WholeFile::Whole);
  // A sound job may get its sound in a file that also holds a picture.
  EXPECT_EQ(check_whole_file(ctx, end.string(), sound, limit), WholeFile::Whole);

  // Half of the file with its index in front keeps a readable index that describes packets no
  // longer there. Half of the file with its index at the end loses the index itself. The two cuts
  // therefore fail in different ways.
  const size_t half = fs::file_size(front) / 2;
  struct Case {
    std::string name;
    fs::path file;
    WantedStreams wanted;
  } broken[] = {
      {"index first, packets cut", cut_copy(front, w.dir() / "front-half.mp4", half), av},
      {"index lost", cut_copy(end, w.dir() / "end-half.mp4", fs::file_size(end) / 2), av},
      {"empty", cut_copy(end, w.dir() / "empty.mp4", 0), av},
      {"not media",
       [&] {
         // The lambda is called while the table is being built, so the page is on disk before the
         // loop checks it. Its name ends in .mp4, so only the content can give it away.
         auto p = w.dir() / "page.mp4";
         std::ofstream(p) << "<html>not found</html>";
         return p;
       }(),
       av},
      // Whole files, but not what the job asked for.
      {"no sound for a video job", testing::Clips::video(), av},
      {"no sound for a sound job", testing::Clips::video(), sound},
  };
  // The last two cases use the same undamaged clip: a file without sound fails a video job as well
  // as a sound job.
  for (const auto& c : broken)
    EXPECT_EQ(check_whole_file(ctx, c.file.string(), c.wanted, limit), WholeFile::Broken) << c.name;

  // Without ffprobe only an mp4's own index can tell, and nothing is taken
  // for broken.
  auto without = w.context({{"FFPROBE_PATH", (w.dir() / "none").string()}});
  EXPECT_EQ(check_whole_file(without, front.string(), av, limit), WholeFile::Whole);
  // This is the half file with its index in front, so the order of the table matters here. With
  // ffprobe the same file was Broken; without it the answer must drop to Unknown, not to Whole.
  EXPECT_EQ(check_whole_file(without, broken[0].file.string(), av, limit), WholeFile::Unknown);
  EXPECT_EQ(check_whole_file(without, testing::mp3_clip().string(), sound, limit),
            WholeFile::Unknown);
}

// Where the "moov" index of an mp4 stands: its offset and size.
std::pair<size_t, size_t> index_of(const std::string& mp4) {
  // Walks the top-level boxes of the mp4, each starting with a four-byte big-endian size, which
  // counts the header too, and a four-byte type. Header bytes 0, 0, 1, 0 give a size of 256, so
  // the next box starts 256 bytes on.
  for (size_t at = 0; at + 8 <= mp4.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(mp4.data() + at);
    size_t size = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
    // A size below 8 cannot cover the box's own header. Stopping here also keeps a size of 0 from
    // holding the walk at the same offset for ever.
    if (size < 8) break;
    if (mp4.compare(at + 4, 4, "moov") == 0) return {at, size};
    at += size;
  }
  // A size of 0 means that no index was found; callers must test the size, because offset 0 alone
  // could be a real position.
  return {0, 0};
}

// The streams ffprobe finds and the packets it reads of each.
std::string stream_packets(const fs::path& file) {
  // With -count_packets ffprobe reads through the streams instead of trusting the counts in the
  // headers. The csv form without section names gives one line for each stream, such as
  // "video,20".
  auto r = process::run({testing::kRealFfprobe,
                         {"-v", "error", "-count_packets", "-show_entries",
                          "stream=codec_type,nb_read_packets", "-of", "csv=p=0", file.string()},
                         {},
                         {},
                         {}},
                        {});
  // A failed run gives an empty text, which cannot start with a non-empty list of expected
  // streams, so the caller's comparison fails as it should.
  return r.ok() ? r->out : std::string();
}

TEST(CheckWholeFile, AFileCutInsideItsTrailingIndexIsBroken) {
  // Cut inside an index that stands at the end, ffprobe may still read the
  // file with exit status 0, the streams of the lost part missing. Whatever
  // passes as whole must hold every packet of the picture and the sound
  // (the first two streams of these files); a lost cover or subtitle track
  // is no part of what the job asked for.
  DownloadWorld w;
  auto ctx = w.context();
  const std::chrono::milliseconds limit(20000);
  struct Case {
    std::string name;
    fs::path file;
  } files[] = {
      {"mp4, index at the end", testing::Clips::av()},
      {"mp4 with a cover and subtitles",
       [&] {
         // The order of the -map options sets the order of the streams: picture, sound, cover,
         // subtitles. The caller compares just the first two lines of ffprobe's output, so picture
         // and sound must stay in front.
         auto p = w.dir() / "rich.mp4";
         testing::detail::make_clip({"-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=160x120:rate=10:duration=2",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=duration=2",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "color=red:size=64x64:duration=1",
                                     "-i",
                                     testing::detail::subtitle_file().string(),
                                     "-map",
                                     "0:v",
                                     "-map",
                                     "1:a",
                                     "-map",
                                     "2:v",
                                     "-map",
                                     "3:s",
                                     "-frames:v:1",
                                     "1",
                                     "-c:v:0",
                                     "libx264",
                                     "-c:v:1",
                                     "mjpeg",
                                     "-disposition:v:1",
                                     "attached_pic",
                                     "-c:a",
                                     "aac",
                                     "-c:s",
                                     "mov_text",
                                     "-shortest",
                                     p.string()});
         return p;
       }()},
  };
  constexpr size_t kCuts = 16;
  for (const auto& c : files) {
    SCOPED_TRACE(c.name);
    const std::string all = testing::read_text(c.file);
    ASSERT_EQ(check_whole_file(ctx, c.file.string(), wanted_streams("mp4"), limit),
              WholeFile::Whole);
    const std::string all_streams = stream_packets(c.file);
    // Keeps the first two lines with their line ends. In "video,20\naudio,87\nvideo,1\n" the
    // second line end is at 17, so 18 characters are kept. With fewer than two line ends the
    // search gives npos, adding 1 wraps it to 0, and the result is empty.
    const std::string whole =
        all_streams.substr(0, all_streams.find('\n', all_streams.find('\n') + 1) + 1);
    // Must hold before the cuts are tried: an empty text is a prefix of everything, so the
    // comparison in the loop would then pass whatever was lost.
    ASSERT_TRUE(whole.starts_with("video,") && whole.find("\naudio,") != std::string::npos)
        << all_streams;
    auto [index, size] = index_of(all);
    ASSERT_GT(size, 0u);
    // Only when the index is the last box does each cut below fall inside it and leave the media
    // data before it complete.
    ASSERT_EQ(index + size, all.size()) << "the index stands at the end";
    int broken = 0;
    for (size_t i = 0; i < kCuts; ++i) {
      // Spreads the cuts evenly over the index, from just after its 8-byte header. With an index
      // of 1608 bytes at 50000 the cuts fall at 50008, 50108 and so on up to 51508. The last one
      // still lacks a sixteenth of the body, so no cut yields the full file.
      const size_t at = index + 8 + (size - 8) * i / kCuts;
      auto cut = w.dir() / "cut.mp4";
      std::ofstream(cut, std::ios::binary | std::ios::trunc) << all.substr(0, at);
      // Any answer but Broken, Unknown included, has to be backed by ffprobe still reading the
      // same packet counts for picture and sound.
      if (check_whole_file(ctx, cut.string(), wanted_streams("mp4"), limit) == WholeFile::Broken)
        ++broken;
      else
        EXPECT_TRUE(stream_packets(cut).starts_with(whole))
            << "cut at " << at << " of " << all.size() << ": " << stream_packets(cut);
    }
    // The loop would also pass if no cut were ever reported, so at least one must have been found
    // broken.
    EXPECT_GT(broken, 0);
  }
}

// These rules differ from those of is_intermediate_file: clip.part stays, though it counts as
// intermediate there, and notes.final.txt goes without having a numeric format tag. Case matters
// too, since info.json goes and a.JSON stays.
TEST(ClearTempLeftovers, DeletesLeftoversOnly) {
  testing::TempDir dir;
  const char* gone[] = {"info.json", "thumb.webp",  "cover.jpg",      "subs.en.vtt",
                        "subs.srt",  "x.f251.webm", "notes.final.txt"};
  const char* kept[] = {"a.JSON", "x.mp4", "clip.part"};
  for (auto n : gone) touch(dir / n);
  for (auto n : kept) touch(dir / n);
  // A folder whose name ends like a leftover must survive with its content, so the clearing may
  // neither delete folders by name nor go down into them.
  fs::create_directories(dir / "sub.json");
  touch(dir / "sub.json" / "inner.json");
  clear_temp_leftovers(dir.path());
  for (auto n : gone) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (auto n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_TRUE(fs::exists(dir / "sub.json" / "inner.json"));
  clear_temp_leftovers(dir / "missing");  // nothing to report
}

// Accepts a positive whole number with at most one plus sign and nothing after it. 4294967296 is
// one more than a uint32_t can hold and must give no height; wrapping round would turn it into 0.
TEST(RequestedHeight, Table) {
  struct Case {
    std::string quality;
    std::optional<uint32_t> height;
  } cases[] = {{"1080", 1080},         {"+720", 720},          {"", std::nullopt},
               {"best", std::nullopt}, {"BEST", std::nullopt}, {"0", std::nullopt},
               {"-5", std::nullopt},   {"720p", std::nullopt}, {"4294967296", std::nullopt},
               {"++1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(requested_height(c.quality), c.height) << c.quality;
  EXPECT_EQ(delivered_quality_label("1080", 720), "1080p\u2192720p");
}

// The language is matched without regard to case and with its region allowed, so "PT-br" gets the
// Portuguese text. A language without a text of its own falls back to English; the 14 characters
// compared are exactly "You asked for ".
TEST(QualityNotice, LanguageChoosesTheText) {
  EXPECT_EQ(quality_notice("en", "1080", 1280, 720),
            "You asked for 1080p, but YouTube only delivered 720p (1280\u00D7720). File renamed.");
  EXPECT_EQ(quality_notice("PT-br", "1080", 1280, 720),
            "Pediste 1080p, mas o YouTube s\u00F3 entregou 720p (1280\u00D7720). Ficheiro "
            "renomeado.");
  EXPECT_EQ(quality_notice("de", "720", 640, 360).substr(0, 14), "You asked for ");
}

// Only the first matching tag is rewritten, even when the title itself holds one and the real tag
// comes later. Without a tag the label goes before the extension, or at the end of a name that has
// none.
TEST(RenameWithQuality, RewritesTheTagOrAddsOne) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::string renamed;
  } cases[] = {
      {"Title [abc] [1080p].mp4", "Title [abc] [1080p\u2192720p].mp4"},
      {"Best [1080p] of [abc] [1080p].mp4", "Best [1080p\u2192720p] of [abc] [1080p].mp4"},
      {"Title.mp4", "Title [1080p\u2192720p].mp4"},
      {"noext", "noext [1080p\u2192720p]"},
  };
  for (const auto& c : cases) {
    touch(dir / c.name);
    auto r = rename_with_quality(dir / c.name, "1080", "1080p\u2192720p");
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(*r, dir / c.renamed);
    EXPECT_TRUE(fs::exists(dir / c.renamed));
    EXPECT_FALSE(fs::exists(dir / c.name));
  }
  // This file was never created. Success therefore shows that an unchanged name is returned
  // without touching the disk.
  auto same = rename_with_quality(dir / "x [720p].mp4", "720", "720p");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, dir / "x [720p].mp4");
}

// Both files are read back after the refusal, because an ordinary rename on Linux would silently
// replace the target.
TEST(RenameWithQuality, NeverReplacesAFile) {
  testing::TempDir dir;
  touch(dir / "T [1080p].mp4", "mine");
  touch(dir / "T [1080p\u2192720p].mp4", "theirs");
  auto r = rename_with_quality(dir / "T [1080p].mp4", "1080", "1080p\u2192720p");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail,
            "Target already exists: " + (dir / "T [1080p\u2192720p].mp4").string());
  EXPECT_EQ(testing::read_text(dir / "T [1080p\u2192720p].mp4"), "theirs");
  EXPECT_EQ(testing::read_text(dir / "T [1080p].mp4"), "mine");
  // Joining an empty name leaves a path that ends in a slash and has no filename, which must be
  // refused as an invalid name.
  EXPECT_EQ(rename_with_quality(dir.path() / "", "1080", "x").error().detail,
            kInvalidOutputFilename);
}

// Sets up a job whose file is already in the download folder, as it stands when a download has
// ended. The context is built from the world, so w must be declared before ctx: members are
// initialised in the order of their declaration.
class ProbeDownloadedFile : public ::testing::Test {
 protected:
  DownloadWorld w;
  AppContext ctx = w.context();

  // The quality goes only into the job and the file's tag, while the size picks the real picture,
  // so a test can make the two disagree. The clip is copied because sized_clip shares one file
  // across the whole program and the probe may rename what it is given. Overwriting lets a test
  // place a second job under the same name.
  DownloadJob placed(const std::string& size, const std::string& quality) {
    auto job = DownloadWorld::test_job("mp4", quality);
    auto file = w.downloads() / ("Title [abc123XYZ_0] [" + quality + "p].mp4");
    fs::copy_file(testing::sized_clip(size), file, fs::copy_options::overwrite_existing);
    job.outputPath = file.string();
    // An old error lets the tests see that the probe resets the field: it must end up empty or
    // hold the new notice, never this text.
    job.error = "stale";
    return job;
  }
};

TEST_F(ProbeDownloadedFile, RenamesAShortPictureAndSetsTheNotice) {
  auto job = placed("1280x720", "1080");
  auto before = *job.outputPath;
  probe_downloaded_file(ctx, w.settings(), job);
  auto expected = w.downloads() / "Title [abc123XYZ_0] [1080p\u2192720p].mp4";
  EXPECT_EQ(job.outputPath, expected.string());
  EXPECT_TRUE(fs::exists(expected));
  EXPECT_FALSE(fs::exists(before));
  EXPECT_EQ(job.error, quality_notice("en", "1080", 1280, 720));
}

// A portrait picture of 1080x1920 satisfies a request for 1080 just as the landscape one does.
// Both jobs keep their path and lose the stale error.
TEST_F(ProbeDownloadedFile, FullPictureLandscapeOrPortraitKeepsTheName) {
  for (auto size : {"1920x1080", "1080x1920"}) {
    auto job = placed(size, "1080");
    auto before = job.outputPath;
    probe_downloaded_file(ctx, w.settings(), job);
    EXPECT_EQ(job.outputPath, before) << size;
    EXPECT_EQ(job.error, std::nullopt) << size;
  }
}

TEST_F(ProbeDownloadedFile, TakenTargetIsLoggedAndLeftAlone) {
  auto job = placed("1280x720", "1080");
  auto taken = w.downloads() / "Title [abc123XYZ_0] [1080p\u2192720p].mp4";
  touch(taken, "user file");
  auto before = job.outputPath;
  // A fresh log holds nothing from earlier steps, so the count of one entry below is exact.
  ctx.log = std::make_shared<AppLog>();
  probe_downloaded_file(ctx, w.settings(), job);
  // A failed rename must leave the job pointing at the file that really exists. The notice says
  // that the file was renamed, so it must not be set either.
  EXPECT_EQ(job.outputPath, before);
  EXPECT_EQ(job.error, std::nullopt);
  EXPECT_EQ(testing::read_text(taken), "user file");
  auto entries = ctx.log->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "warn");
  EXPECT_EQ(entries[0].message, "quality rename failed: Target already exists: " + taken.string());
}

TEST_F(ProbeDownloadedFile, NoProbeForBestMp3OrAMissingTool) {
  // ffprobe here is a script that records that it ran.
  auto marker = w.dir() / "probed";
  auto probe = w.dir() / "fake-ffprobe";
  // The stream is a temporary and closes at the end of this statement. That matters because Linux
  // refuses to execute a file that is still open for writing. The script would report a 1x1
  // picture, far below any request, if it were run.
  std::ofstream(probe) << "#!/bin/sh\ntouch '" << marker.string() << "'\necho 1,1,h264\n";
  fs::permissions(probe, fs::perms::owner_all);
  ctx = w.context({{"FFPROBE_PATH", probe.string()}});
  auto best = placed("1280x720", "best");
  probe_downloaded_file(ctx, w.settings(), best);
  auto mp3 = placed("1280x720", "1080");
  // Only the format is changed; the file is still a 720p video tagged 1080p, which would be
  // renamed if the format were not looked at first.
  mp3.format = "mp3";
  probe_downloaded_file(ctx, w.settings(), mp3);
  EXPECT_FALSE(fs::exists(marker));
  // The stale error is cleared even when no probe runs.
  EXPECT_EQ(best.error, std::nullopt);

  ctx = w.context({{"FFPROBE_PATH", (w.dir() / "none").string()}});
  auto job = placed("1280x720", "1080");
  auto before = job.outputPath;
  probe_downloaded_file(ctx, w.settings(), job);
  EXPECT_EQ(job.outputPath, before);
}

// The whole-file check's run gives the picture size the size probe reads:
// the first video stream's, whatever comes after it.
TEST_F(ProbeDownloadedFile, TheWholeFileCheckGivesThePictureSize) {
  const std::chrono::milliseconds limit(20000);
  // Two pictures, the small one first (as a cover track may stand).
  auto cover_first = w.dir() / "cover-first.mkv";
  testing::detail::make_clip({"-f",
                              "lavfi",
                              "-i",
                              "color=red:size=64x48:duration=1",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc=size=160x120:rate=10:duration=2",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=duration=2",
                              "-map",
                              "0:v",
                              "-map",
                              "1:v",
                              "-map",
                              "2:a",
                              "-c:v:0",
                              "mjpeg",
                              "-c:v:1",
                              "libx264",
                              "-c:a",
                              "aac",
                              cover_first.string()});
  struct Case {
    std::string name;
    fs::path file;
    std::optional<PictureSize> picture;
  } cases[] = {
      {"720p", testing::sized_clip("1280x720"), PictureSize{1280, 720}},
      {"portrait", testing::sized_clip("1080x1920"), PictureSize{1080, 1920}},
      {"sound only", testing::mp3_clip(), std::nullopt},
      {"a cover first", cover_first, PictureSize{64, 48}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These wanted streams ask for no picture, so the sound-only clip passes as Whole like the
    // others and one call serves the whole table.
    auto probed = probe_finished_file(ctx, c.file.string(), {false, true}, limit);
    EXPECT_EQ(probed, (FinishedFile{WholeFile::Whole, c.picture}));
    // What the size probe alone makes of it: a job renamed the same way.
    auto job = DownloadWorld::test_job("mp4", "2160");
    auto file = w.downloads() / "Title [abc123XYZ_0] [2160p].mp4";
    fs::create_directories(w.downloads());
    fs::copy_file(c.file, file, fs::copy_options::overwrite_existing);
    job.outputPath = file.string();
    auto alone = job;
    probe_downloaded_file(ctx, w.settings(), alone);
    // Puts the file back under its first name, so that the second way starts from the same state
    // on disk. Without this, note_delivered_quality would be given a path that no longer exists.
    if (alone.outputPath != job.outputPath) fs::rename(*alone.outputPath, file);
    note_delivered_quality(ctx, w.settings(), job, probed);
    EXPECT_EQ(job.outputPath, alone.outputPath);
    EXPECT_EQ(job.error, alone.error);
    // Clears the result before the next case, so that a leftover cannot stand in the way of a
    // later rename.
    if (job.outputPath) fs::remove(*job.outputPath);
  }

  // A check that could not finish leaves the size to the size probe.
  auto job = placed("1280x720", "1080");
  note_delivered_quality(ctx, w.settings(), job, FinishedFile{});
  EXPECT_EQ(job.outputPath, (w.downloads() / "Title [abc123XYZ_0] [1080p\u2192720p].mp4").string());
  EXPECT_EQ(job.error, quality_notice("en", "1080", 1280, 720));
}

TEST_F(ProbeDownloadedFile, ProbePastItsTimeIsKilledAndReaped) {
  auto pid_file = w.dir() / "probe.pid";
  auto probe = w.dir() / "slow-ffprobe";
  // The shell writes down its own pid and then becomes sleep through exec, which keeps that pid.
  // The number in the file is thus the very process that has to be killed, with no child left
  // over.
  std::ofstream(probe) << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 30\n";
  fs::permissions(probe, fs::perms::owner_all);
  ctx = w.context({{"FFPROBE_PATH", probe.string()}});
  auto job = placed("1280x720", "1080");
  auto before = job.outputPath;
  auto start = std::chrono::steady_clock::now();
  probe_downloaded_file(ctx, w.settings(), job, std::chrono::milliseconds(300));
  // Five seconds leaves room for a slow machine after the 300 ms limit, yet is far below the 30
  // seconds a probe would take if it were waited for to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(job.outputPath, before);
  auto pid = testing::wait_for_text(pid_file);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(testing::process_gone(std::stoi(*pid)));
  // Killing is not enough: a child that nobody waits for stays in the process table as a zombie,
  // so this looks for children left in that state.
  EXPECT_EQ(testing::zombie_children(), 0);
}

}  // namespace
}  // namespace halvexa
