/*
 * Settles which files a media-tool order works on, or answers with an error text for the user.
 * validate_tool_request drives the rest: it checks the input, takes the given output or has
 * choose_output_path build one, and then puts either kind through the same checks. The extension
 * rules come from the constant sets and the tool table below. No state is kept between calls; the
 * file system is asked afresh each time, so an answer describes only the moment of the check.
 */
#include "media/tools/tool_request.hpp"

#include <sys/stat.h>

#include <array>
#include <string>
#include <system_error>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace halvexa {

namespace {

namespace stdfs = std::filesystem;

const std::vector<std::string_view> kAudioSet = {"mp3", "m4a", "wav", "opus", "flac", "ogg"};
const std::vector<std::string_view> kVideoSet = {"mp4", "mkv", "webm", "mov"};
const std::vector<std::string_view> kGifSet = {"gif"};

struct ToolSpec {
  std::string_view name;
  std::string_view suffix;
  std::string_view default_ext;
};

// The suffix goes into automatic names, and the last column is the extension used when neither the
// wished one nor the input's fits. That extension must belong to the set allowed_tool_extensions
// gives for the tool, or the automatic name would be refused by validate_tool_request. The array
// size must match the rows: a spare row would have an empty name, which find_tool would match for
// an empty tool.
constexpr std::array<ToolSpec, 8> kTools = {{
    {"trim", "trimmed", "mp4"},
    {"resize", "resized", "mp4"},
    {"convertVideo", "converted", "mp4"},
    {"extractAudio", "audio", "mp3"},
    {"convertAudio", "converted", "mp3"},
    {"compress", "compressed", "mp4"},
    {"removeAudio", "muted", "mp4"},
    {"gif", "gif", "gif"},
}};

const ToolSpec* find_tool(std::string_view tool) {
  for (const auto& t : kTools)
    if (t.name == tool) return &t;
  return nullptr;
}

bool contains(const std::vector<std::string_view>& list, std::string_view ext) {
  for (auto e : list)
    if (e == ext) return true;
  return false;
}

// The last component's text, for the name helpers; "." and ".." are names
// without extension.
std::string last_component(const stdfs::path& path) {
  return path.filename().native();
}

bool is_absolute_path(const stdfs::path& path) {
  return !path.native().empty() && path.native().front() == '/';
}

// A regular file, links followed: a FIFO or a device would keep ffmpeg
// waiting for data that never ends, and a folder is no input.
bool is_plain_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Something other than a regular file under the name, links followed (a
// folder, a FIFO, a device): the job's result could never be put there.
bool names_non_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Anything under the name, a dangling link included.
bool name_exists(const stdfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Components without empty ones (repeated "/") and ".".
std::vector<std::string> components(const stdfs::path& path) {
  std::vector<std::string> out;
  const std::string& s = path.native();
  // The root is kept as a component of its own, so "/a//./b/" gives "/", "a", "b" while the
  // relative "a/b" gives only "a", "b" and stays different. ".." is kept too, because dropping it
  // as text could be wrong across a link.
  if (!s.empty() && s.front() == '/') out.emplace_back("/");
  for (auto piece : text::split(s, '/')) {
    if (piece.empty() || piece == ".") continue;
    out.emplace_back(piece);
  }
  return out;
}

}  // namespace

bool is_known_tool(std::string_view tool) {
  return find_tool(tool) != nullptr;
}

std::string lowercase_extension(const stdfs::path& path) {
  std::string name = last_component(path);
  if (name == "." || name == "..") return {};
  auto dot = name.rfind('.');
  // A dot in first place marks a hidden name, not an extension. A name ending in a dot passes this
  // test and yields an empty extension.
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return {};
  return text::to_ascii_lower(ext);
}

std::string file_stem_text(const stdfs::path& path) {
  std::string name = last_component(path);
  if (name.empty() || name == "." || name == "..") return name;
  // Only the last dot counts: "a.tar.gz" gives "a.tar".
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The answer refers to one of the constant sets above, so it stays valid after the call. For trim,
// "song.mp3" may only become another audio type, while an input with a video, unknown or missing
// extension gets the video set.
const std::vector<std::string_view>& allowed_tool_extensions(std::string_view tool,
                                                             const stdfs::path& input) {
  if (tool == "trim")
    return contains(kAudioSet, lowercase_extension(input)) ? kAudioSet : kVideoSet;
  if (tool == "extractAudio" || tool == "convertAudio") return kAudioSet;
  if (tool == "gif") return kGifSet;
  return kVideoSet;
}

stdfs::path choose_output_path(std::string_view tool, const stdfs::path& input,
                               std::string_view format, const OutputTaken& taken) {
  const ToolSpec* spec = find_tool(tool);
  std::string_view suffix = spec ? spec->suffix : "output";
  const auto& allowed = allowed_tool_extensions(tool, input);

  // Surrounding blanks, leading dots and case are dropped before the lookup, so " .MP3 " is read
  // as "mp3"; a text of dots alone counts as no wish.
  std::string wished(text::trim(format));
  size_t dots = wished.find_first_not_of('.');
  wished = dots == std::string::npos ? std::string() : wished.substr(dots);
  wished = text::to_ascii_lower(wished);

  std::string ext;
  std::string input_ext = lowercase_extension(input);
  // A wish outside the tool's set is passed over, not reported. Next comes the input's own
  // extension, so compressing "clip.mkv" stays mkv while "clip.avi" falls to mp4. The two
  // converters skip that step, since keeping the input's type would leave nothing converted:
  // convertVideo on "clip.mkv" without a wish gives mp4.
  if (!wished.empty() && contains(allowed, wished))
    ext = wished;
  else if (contains(allowed, input_ext) && tool != "convertVideo" && tool != "convertAudio")
    ext = input_ext;
  else
    ext = spec ? std::string(spec->default_ext) : "mp4";

  std::string stem = file_stem_text(input);
  // The fixed stem keeps bytes that are not UTF-8 out of the new name.
  if (stem.empty() || !text::is_valid_utf8(stem)) stem = "output";
  stdfs::path folder = input.parent_path();

  // Both tests are needed: a running job's output may not be on disk yet, so only `taken` knows of
  // it. Nothing is created here, so a free name is found but not reserved.
  auto is_free = [&](const stdfs::path& candidate) {
    return !name_exists(candidate) && !(taken && taken(candidate));
  };
  std::string base = stem + "-" + std::string(suffix);
  stdfs::path candidate = folder / (base + "." + ext);
  for (uint64_t n = 2; !is_free(candidate); ++n)
    candidate = folder / (base + "-" + std::to_string(n) + "." + ext);
  return candidate;
}

bool same_file(const stdfs::path& a, const stdfs::path& b) {
  struct stat sa {};
  struct stat sb {};
  // stat follows links, so a symbolic or hard link to the input is recognised as the input even
  // under another name.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // A file that does not exist yet: its folder may still be a detour (a
  // link, "..") to the other one.
  std::error_code ea;
  std::error_code eb;
  auto ca = stdfs::weakly_canonical(a, ea);
  auto cb = stdfs::weakly_canonical(b, eb);
  // weakly_canonical resolves the part of a path that exists. With /v/link pointing to /v/real,
  // /v/link/a.mp4 and /v/real/a.mp4 compare equal even before a.mp4 exists.
  if (!ea && !eb) return components(ca) == components(cb);
  return components(a) == components(b);
}

Result<ToolFiles> validate_tool_request(const ToolRequest& request, const OutputTaken& taken) {
  // The system's calls read a path only up to a NUL while the checks below
  // read the whole text, so such a path is refused before any of them.
  if (request.inputPath.find('\0') != std::string::npos)
    return AppError::message("Choose an existing input file.");
  if (request.outputPath.find('\0') != std::string::npos)
    return AppError::message("The output path must be a full path.");
  if (!is_known_tool(request.tool)) return AppError::message("Unknown tool");

  ToolFiles files;
  files.input = stdfs::path(std::string(text::trim(request.inputPath)));
  if (!is_absolute_path(files.input) || !is_plain_file(files.input))
    return AppError::message("Choose an existing input file.");

  std::string given(text::trim(request.outputPath));
  // Blanks alone count as no output given.
  if (!given.empty()) {
    files.output = stdfs::path(given);
  } else {
    files.output = choose_output_path(request.tool, files.input, request.format, taken);
    files.output_chosen = true;
  }

  if (!is_absolute_path(files.output))
    return AppError::message("The output path must be a full path.");
  // The set depends on the input for trim, so this check has to follow the settling of
  // files.input.
  if (!contains(allowed_tool_extensions(request.tool, files.input),
                lowercase_extension(files.output)))
    return AppError::message("This output file type is not supported by this tool.");
  // ffmpeg's result is put under the output name, so an output equal to the input would replace
  // the user's source.
  if (same_file(files.input, files.output))
    return AppError::message("The output file must be different from the input file.");
  if (names_non_file(files.output)) return AppError::message(std::string(kOutputNotAFileText));

  stdfs::path parent = files.output.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    // The folder is made as the last step, so an order refused by a check above leaves no new
    // folder behind. An error from is_directory counts as "not there" and leads to create_dirs,
    // whose own error is then returned.
    if (!stdfs::is_directory(parent, ec)) {
      if (auto st = fs::create_dirs(parent); !st) return st.error();
    }
  }
  return files;
}

}  // namespace halvexa
