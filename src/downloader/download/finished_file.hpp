#pragma once
// Whether a file that yt-dlp names is a finished download of the job.

#include <string_view>

namespace halvexa {

// A partial or per-format file that yt-dlp leaves while it works: a name
// ending in ".part", ".ytdl" or ".temp" (any case), or one with a ".f" and
// digits right before its extension ("name.f137.mp4").
bool is_intermediate_file(std::string_view path);

// A path that is not blank, not intermediate, and ends (in any case) in
// ".mp3" or ".m4a" for an "mp3" job, or in ".mp4", ".mkv", ".webm" or ".mov"
// for any other job.
bool is_acceptable_output(std::string_view path, std::string_view format);

}  // namespace halvexa
