#pragma once
// What yt-dlp produced for a job: whether a named file is a finished
// download, which file of the job's folder is the job's, its real picture
// size and the name that shows the delivered quality, and the leftovers of
// the job's temporary folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "records/download.hpp"
#include "stores/settings.hpp"

namespace halvexa {

struct AppContext;

// A partial or per-format file that yt-dlp leaves while it works: a name
// ending in ".part", ".ytdl" or ".temp" (any case), or one with a ".f" and
// digits right before its extension ("name.f137.mp4").
bool is_intermediate_file(std::string_view path);

// A path that is not blank, not intermediate, and ends (in any case) in
// ".mp3" or ".m4a" for an "mp3" job, or in ".mp4", ".mkv", ".webm" or ".mov"
// for any other job.
bool is_acceptable_output(std::string_view path, std::string_view format);

// What the check makes of a finished file.
enum class WholeFile {
  Whole,    // streams and a duration, every packet there
  Broken,   // cut short or unreadable
  Unknown,  // no ffprobe, or it did not answer in time
};

// The streams a finished file of a job must hold.
struct WantedStreams {
  bool video = false;  // a picture that is not only a cover image
  bool audio = false;
};
// Sound for an "mp3" job; picture and sound for any other.
WantedStreams wanted_streams(std::string_view format);

// A picture's size in pixels.
struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

struct FinishedFile {
  WholeFile state = WholeFile::Unknown;
  // The first video stream's size (a cover's, when that comes first), for
  // a file that is not broken; none when it has no picture.
  std::optional<PictureSize> picture;
  bool operator==(const FinishedFile&) const = default;
};

// Tells a download cut short under its final name from a finished one. An
// mp4 whose own index shows it whole (whole_by_its_index) is taken at its
// word; any other file is read whole by one ffprobe run (its container,
// streams, duration and every packet). A file that lacks a wanted stream,
// or whose wanted stream has no packet, is broken: a file cut inside an
// index at its end can still read, with the streams of the lost part
// missing. The same read gives the picture's size.
FinishedFile probe_finished_file(const AppContext& context, const std::string& path,
                                 WantedStreams wanted, std::chrono::milliseconds timeout,
                                 std::stop_token stop = {});
// Its state alone.
WholeFile check_whole_file(const AppContext& context, const std::string& path, WantedStreams wanted,
                           std::chrono::milliseconds timeout, std::stop_token stop = {});

// Deletes the files of `folder` (not its sub-folders) that yt-dlp leaves
// beside a download: names ending in ".json", ".webp", ".jpg", ".vtt" or
// ".srt", and any name holding ".f". Never fails.
void clear_temp_leftovers(const std::filesystem::path& folder);

// The picture height a quality asks for: none for "", "best" (any case), 0
// or a text that is not a plain decimal (a leading "+" allowed).
std::optional<uint32_t> requested_height(std::string_view quality);

// "1080p→720p" for quality "1080" and 720 delivered.
std::string delivered_quality_label(std::string_view quality, uint32_t delivered);

inline constexpr std::string_view kInvalidOutputFilename = "Invalid output filename";

// Rewrites the quality tag of the file's name ("[1080p]" becomes "[<label>]",
// its first occurrence) or adds the new tag before the extension, and renames
// the file in its folder. Never replaces a file: a taken name fails with
// "Target already exists: {path}". The new path, or the error text.
Result<std::filesystem::path> rename_with_quality(const std::filesystem::path& path,
                                                  std::string_view quality,
                                                  std::string_view new_label);

// The warning shown with a download whose picture falls short of the
// quality asked for; Portuguese when the language starts with "pt".
std::string quality_notice(std::string_view language, std::string_view quality, uint32_t width,
                           uint32_t height);

inline constexpr std::chrono::milliseconds kProbeTimeout{20000};

// Reads the finished video's picture size with ffprobe; when its smaller side
// falls below nine tenths of the requested height, renames the file to show
// the delivered quality and puts quality_notice into the job's `error`.
// Clears `error` otherwise. Never fails: a missing ffprobe or file, a probe
// that fails or passes `timeout` (it is then killed and reaped) leave the
// file as it is; a failed rename is logged at "warn".
void probe_downloaded_file(const AppContext& context, const AppSettings& settings, DownloadJob& job,
                           std::chrono::milliseconds timeout = kProbeTimeout,
                           std::stop_token stop = {});
// The same from the picture size the whole-file check read, without another
// ffprobe run; only where that check could not finish does
// probe_downloaded_file run.
void note_delivered_quality(const AppContext& context, const AppSettings& settings,
                            DownloadJob& job, const FinishedFile& probed,
                            std::chrono::milliseconds timeout = kProbeTimeout,
                            std::stop_token stop = {});

}  // namespace halvexa
