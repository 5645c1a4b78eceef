#pragma once
// The ffmpeg command line of each media tool, and how many seconds of
// output a job should write (the denominator of its progress).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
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

// The whole argument list for a validated order. `duration` is the probed
// length of the input, used when `duration_known` and positive.
Result<ToolCommand> build_ffmpeg_args(const ToolRequest& request,
                                      const std::filesystem::path& input,
                                      const std::filesystem::path& output, bool duration_known,
                                      double duration);

}  // namespace halvexa
