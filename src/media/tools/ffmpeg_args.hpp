#pragma once
// The ffmpeg command line of each media tool, and how many seconds of
// output a job should write (the denominator of its progress).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "media/ffmpeg/media_probe.hpp"
#include "media/tools/tool_request.hpp"

namespace halvexa {

struct ToolCommand {
  std::vector<std::string> args;  // without the program; the output path is last
  bool durationKnown = false;
  double duration = 0;  // seconds; meaningful when durationKnown
};

// Times and lengths in the arguments: seconds with exactly three decimals.
std::string format_seconds(double seconds);

std::vector<std::string> video_encoder_args(std::string_view ext);
std::vector<std::string> audio_encoder_args(std::string_view ext);

// Whether a stream of this type and codec can be copied unchanged into a
// file of this extension.
bool copy_fits(std::string_view ext, const MediaStream& stream);

// The part [start, end) of the input that a fast-copy trim into a video
// container keeps, in seconds: where the job start looks for the keyframe
// the copy begins at (MediaProbe::keyframe). Nothing for any other order.
std::optional<std::pair<double, double>> trim_copy_window(const ToolRequest& request,
                                                          const std::filesystem::path& output,
                                                          bool duration_known, double duration);

// The whole argument list for a validated order. `duration` is the probed
// length of the input, used when `duration_known` and positive.
//
// `probe` is what the probe found, or null when it failed. With it the lines
// are fitted to the input where the plain recipe cannot work: a copy that
// the output's container cannot take is re-encoded (or, for subtitles,
// turned into the container's own subtitle codec, or left out when it is a
// picture subtitle the container has no codec for), data streams stay out
// of a Matroska copy, every stream of a video output is mapped by itself
// (subtitles included), and an odd-sized picture is cropped by one line to
// the even size that H.264 in 4:2:0 needs. Without it the recipe is used
// as it stands.
Result<ToolCommand> build_ffmpeg_args(const ToolRequest& request,
                                      const std::filesystem::path& input,
                                      const std::filesystem::path& output, bool duration_known,
                                      double duration, const MediaProbe* probe = nullptr);

}  // namespace halvexa
