#pragma once
// A media-tool order: which tool, which input, where the output goes, and
// the tool's options; its JSON form and the checks that settle its files
// before any ffmpeg work starts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace halvexa {

struct ToolOptions {
  std::optional<double> start;     // seconds (trim, gif)
  std::optional<double> end;       // seconds (trim)
  std::optional<double> duration;  // seconds of animation (gif)
  bool fastCopy = false;           // trim: copy the streams
  std::optional<double> targetSizeMb;
  std::optional<std::string> quality;  // compress: "low", "medium", "high"
  std::optional<uint32_t> fps;         // gif
  std::optional<int32_t> width;        // gif, resize
  std::optional<int32_t> height;       // resize
  bool operator==(const ToolOptions&) const = default;
};

struct ToolRequest {
  std::string tool;
  std::string inputPath;
  std::string outputPath;  // blank: a name next to the input is chosen
  std::string format;      // wished extension when outputPath is blank
  ToolOptions options;
  bool operator==(const ToolRequest&) const = default;
};

// The settled files of a valid order.
struct ToolFiles {
  std::filesystem::path input;
  std::filesystem::path output;
  bool output_chosen = false;  // the name was picked next to the input
};

// A given output that exists as something other than a file (a folder).
inline constexpr std::string_view kOutputNotAFileText =
    "The output path names a folder or a device, not a file.";

// Tells whether an output candidate is already promised to a running job.
using OutputTaken = std::function<bool(const std::filesystem::path&)>;

// The eight tool names; compared exactly.
bool is_known_tool(std::string_view tool);

// The extension of the last path component, ASCII letters lower-cased; empty
// when there is none ("name", ".hidden", ".", "..") or it is not UTF-8.
std::string lowercase_extension(const std::filesystem::path& path);
// The last component without its last extension (".hidden" keeps its dot);
// empty when the path has no file name.
std::string file_stem_text(const std::filesystem::path& path);

// The output extensions a tool accepts; trim looks at the input's extension.
// An unknown tool gets the video set.
const std::vector<std::string_view>& allowed_tool_extensions(std::string_view tool,
                                                             const std::filesystem::path& input);

// The automatic output next to `input`: <stem>-<suffix>.<ext>, then
// <stem>-<suffix>-2.<ext> and so on, skipping names that exist (anything,
// a folder included) and names `taken` reports.
std::filesystem::path choose_output_path(std::string_view tool, const std::filesystem::path& input,
                                         std::string_view format, const OutputTaken& taken = {});

// Whether two paths name the same file: the same device and inode when both
// exist, else the same canonical form (or, failing that, the same path
// compared component by component).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Checks an order and settles its files; may create the output's folder.
// A path holding a NUL is refused first; the input must be a regular file
// (links followed), and an output that exists must be one too.
// `taken` makes the automatic name skip outputs of running jobs.
Result<ToolFiles> validate_tool_request(const ToolRequest& request, const OutputTaken& taken = {});

}  // namespace halvexa

namespace halvexa::json {

template <>
struct RecordInfo<ToolOptions> {
  static constexpr std::string_view name = "ToolOptions";
  static constexpr auto fields = std::make_tuple(
      defaulted("start", &ToolOptions::start), defaulted("end", &ToolOptions::end),
      defaulted("duration", &ToolOptions::duration), defaulted("fastCopy", &ToolOptions::fastCopy),
      defaulted("targetSizeMb", &ToolOptions::targetSizeMb),
      defaulted("quality", &ToolOptions::quality), defaulted("fps", &ToolOptions::fps),
      defaulted("width", &ToolOptions::width), defaulted("height", &ToolOptions::height));
};

template <>
struct RecordInfo<ToolRequest> {
  static constexpr std::string_view name = "ToolRequest";
  static constexpr auto fields = std::make_tuple(
      required("tool", &ToolRequest::tool), required("inputPath", &ToolRequest::inputPath),
      defaulted("outputPath", &ToolRequest::outputPath), defaulted("format", &ToolRequest::format),
      defaulted("options", &ToolRequest::options));
};

}  // namespace halvexa::json
