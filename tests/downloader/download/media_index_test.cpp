/*
 * Checks the reader that tells from the index of an MP4-family file alone whether the file is
 * whole. An empty result means that the index cannot answer, not that the file is damaged. The
 * first test compares its answers with real clips and with the picture size ffprobe reads. The
 * other two cut files short, move a chunk and change the index byte by byte, so that a wrong
 * "whole" or a read outside the data would show.
 */
#include "downloader/download/media_index.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/text.hpp"
#include "downloader/download/download_world.hpp"

namespace halvexa {
namespace {

namespace fs = std::filesystem;
using testing::Clips;
using testing::made_clip;

// A video job needs both picture and sound, as the two refused rows with one stream missing show.
// A sound job also accepts a file with a picture, so the damage tests use it: their refusals
// cannot come from a missing picture.
const WantedStreams kVideoJob = wanted_streams("mp4");
const WantedStreams kSoundJob = wanted_streams("mp3");

// The first video stream's size as ffprobe reads it, the size the quality
// check has always used.
std::optional<PictureSize> ffprobe_picture(const fs::path& file) {
  auto r = process::run({testing::kRealFfprobe,
                         {"-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", file.string()},
                         {},
                         {},
                         {}},
                        {});
  if (!r.ok()) return std::nullopt;
  // The csv=p=0 form prints bare values such as "320,240", which split into two fields. A file
  // without a video stream gives no such pair and so no size, which matches the empty picture
  // expected for sound files.
  auto fields = text::split(text::trim(r->out), ',');
  if (fields.size() != 2) return std::nullopt;
  auto w = text::parse_u64(fields[0]);
  auto h = text::parse_u64(fields[1]);
  if (!w || !h) return std::nullopt;
  return PictureSize{static_cast<uint32_t>(*w), static_cast<uint32_t>(*h)};
}

// The +faststart flag moves the index ahead of the media data, so this clip covers the layout
// opposite to Clips::av().
const fs::path& faststart() {
  return made_clip("faststart.mp4",
                   {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f", "lavfi",
                    "-i", "sine=duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                    "aac", "-shortest", "-movflags", "+faststart"});
}
// The upper-case extension shows that a file is recognised whatever the letter case of its name.
const fs::path& sound_m4a() {
  return made_clip("Sound.M4A", {"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac"});
}

std::string bytes_of(const fs::path& p) {
  return testing::read_text(p);
}

fs::path write_bytes(const fs::path& p, const std::string& bytes) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are written
  // out before the caller opens the path.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  return p;
}

TEST(WholeByItsIndex, KnowsAFinishedFileWhereItsIndexTellsAndNothingElse) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    fs::path file;
    WantedStreams wanted;
    bool known;
  } cases[] = {
      {"index at the front", faststart(), kVideoJob, true},
      {"index at the end", Clips::av(), kVideoJob, true},
      {"odd picture size", Clips::odd(), kVideoJob, true},
      {"portrait", Clips::portrait(), kVideoJob, true},
      {"subtitle track", Clips::subtitled(), kVideoJob, true},
      {"timecode track", Clips::timecoded(), kVideoJob, true},
      {"cover picture", Clips::av_with_cover(), kVideoJob, true},
      {"sound for a sound job", sound_m4a(), kSoundJob, true},
      {"a video file for a sound job", Clips::av(), kSoundJob, true},
      {"QuickTime", made_clip("clip.mov", {"-i", Clips::av().string(), "-c", "copy"}), kVideoJob,
       true},
      // What the index cannot vouch for goes to ffprobe.
      {"no sound for a video job", Clips::video(), kVideoJob, false},
      {"sound only for a video job", sound_m4a(), kVideoJob, false},
      {"fragments",
       made_clip("fragments.mp4", {"-i", Clips::av().string(), "-c", "copy", "-movflags",
                                   "frag_keyframe+empty_moov"}),
       kVideoJob, false},
      {"Matroska", Clips::subtitled_mkv(), kVideoJob, false},
      {"mp3", testing::mp3_clip(), kSoundJob, false},
      {"bytes after the last box",
       write_bytes(dir / "trailing.mp4", bytes_of(Clips::av()) + std::string(5, '\0')), kVideoJob,
       false},
      {"a page", write_bytes(dir / "page.mp4", "<html>not found</html>"), kVideoJob, false},
      {"empty", write_bytes(dir / "empty.mp4", ""), kVideoJob, false},
      {"missing", dir / "missing.mp4", kVideoJob, false},
      {"a folder", dir.path(), kVideoJob, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = whole_by_its_index(c.file.string(), c.wanted);
    ASSERT_EQ(found.has_value(), c.known);
    if (!found) continue;
    EXPECT_EQ(found->state, WholeFile::Whole);
    // For a sound file both sides are empty, so this also checks that no picture size is made up.
    EXPECT_EQ(found->picture, ffprobe_picture(c.file));
  }
}

TEST(WholeByItsIndex, NeverVouchesForAFileCutShortOrPointingOutsideItself) {
  testing::TempDir dir;
  const fs::path files[] = {faststart(), Clips::av(), Clips::av_with_cover(), sound_m4a()};
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string all = bytes_of(file);
    // The untouched file has to be known first; otherwise the refusals below would prove nothing
    // about the cuts.
    ASSERT_TRUE(whole_by_its_index(file.string(), kSoundJob));
    std::vector<size_t> cuts = {all.size() - 1, all.size() - 8, 8, 32};
    // These 63 cuts are spread evenly over the file: one of 64000 bytes would be cut at 1000, 2000
    // and so on up to 63000.
    for (size_t i = 1; i < 64; ++i) cuts.push_back(all.size() * i / 64);
    // Inside the index and right after it, wherever it stands.
    const size_t moov = all.find("moov") - 4;
    // A box begins with a four-byte size and a four-byte name, so moov + 8 is the first byte of
    // the index's content. The 17 cuts cover the first quarter of what follows it.
    for (size_t i = 0; i <= 16; ++i) cuts.push_back(moov + 8 + (all.size() - moov) * i / 64);
    for (size_t at : cuts) {
      auto cut = write_bytes(dir / "cut.mp4", all.substr(0, at));
      EXPECT_FALSE(whole_by_its_index(cut.string(), kSoundJob)) << "cut at " << at;
    }
    // A chunk whose place lies past the end of the file.
    std::string moved = all;
    const size_t table = moved.find("stco");
    ASSERT_NE(table, std::string::npos);
    // After the name come four bytes of version and flags and four of entry count, so +12 is the
    // highest byte of the first chunk offset. Setting it to 0x7f puts that chunk at about 2 GB or
    // beyond, far past the end of the clip.
    moved[table + 12] = '\x7f';
    auto out = write_bytes(dir / "moved.mp4", moved);
    EXPECT_FALSE(whole_by_its_index(out.string(), kSoundJob));
  }
}

// Any byte of the index changed (sizes, counts, offsets among them) leaves
// the reader inside what it read; under the address sanitizer a read past
// a box would end the test.
TEST(WholeByItsIndex, ReadsOnlyWhatItHasWhateverTheIndexSays) {
  testing::TempDir dir;
  const std::string all = bytes_of(Clips::av_with_cover());
  const size_t moov = all.find("moov") - 4;
  // If the name were not found, subtracting 4 from npos would leave a huge number, and this check
  // stops the test before the loop.
  ASSERT_LT(moov, all.size());
  auto out = dir / "changed.mp4";
  int whole = 0;
  for (size_t at = moov; at < all.size(); ++at) {
    for (char value : {'\x00', '\xff'}) {
      std::string changed = all;
      // An unchanged byte is skipped, because the intact file would be counted as whole and make
      // the final check pass by itself.
      if (changed[at] == value) continue;
      changed[at] = value;
      write_bytes(out, changed);
      if (whole_by_its_index(out.string(), kSoundJob)) ++whole;
    }
  }
  // Most changes fall in names, times and flags, which the reader ignores.
  EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace halvexa
