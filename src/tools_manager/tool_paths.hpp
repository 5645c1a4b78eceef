#pragma once
// Where yt-dlp, ffmpeg, ffprobe and a JavaScript runtime are found.
//
// Every resolver searches afresh at each call along a fixed order and keeps
// nothing, so a tool installed or removed while the application runs is seen
// by the next call. Only the JavaScript runtime is detected once per process.
// Nothing here starts a process, and no look-up fails on its own: a miss at
// one step moves on to the next, and only a resolver's last step fails.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/paths.hpp"

namespace halvexa {

// The resolved pair of tools for one yt-dlp run.
struct ToolPaths {
  std::filesystem::path ytdlp;
  std::filesystem::path ffmpeg;
  bool operator==(const ToolPaths&) const = default;
};

struct JsRuntime {
  std::string name;  // "deno", "node" or "bun"
  std::filesystem::path path;
  bool operator==(const JsRuntime&) const = default;
};

// What the search looks at: the environment, the running program's folder
// and its resource folder, and the system folders of installed programs.
struct ToolContext {
  Env env;
  std::optional<std::filesystem::path> exe_dir;
  std::optional<std::filesystem::path> resource_dir;
  // Searched after PATH for ffmpeg and ffprobe (after ~/.local/bin), and for
  // a node binary before PATH.
  std::vector<std::filesystem::path> system_bin_dirs = {"/usr/local/bin", "/usr/bin"};
};

// The running program: the process environment, the folder of
// /proc/self/exe and the resource folder that goes with it.
ToolContext process_tool_context();
// The folder holding the running executable, when it can be read.
std::optional<std::filesystem::path> program_dir();
// The resource folder of a program in `exe_dir`: <prefix>/share/halvexa for
// an installed program in <prefix>/bin, else the program's own folder (a
// build tree).
std::filesystem::path resource_dir_for(const std::filesystem::path& exe_dir);

// MissingTool "yt-dlp" / "FFmpeg" / "FFprobe" when every step misses.
Result<std::filesystem::path> resolve_ytdlp(const ToolContext& ctx);
Result<std::filesystem::path> resolve_ffmpeg(const ToolContext& ctx);
Result<std::filesystem::path> resolve_ffprobe(const ToolContext& ctx);

// The variable's value, taken exactly as written, when that path exists.
std::optional<std::filesystem::path> env_tool_path(const Env& env, std::string_view var);
// The first existing of D/F, D/binaries/F, D/resources/binaries/yt-dlp/linux-x64/F,
// D/resources/binaries/ffmpeg/linux-x64/F.
std::optional<std::filesystem::path> exe_dir_tool_path(
    const std::optional<std::filesystem::path>& exe_dir, std::string_view file);
// binaries/yt-dlp in the local data folder, whether or not it exists; the
// `binaries` folder is created on the way (a failure is ignored).
std::optional<std::filesystem::path> app_ytdlp_path(const Env& env);
// The first existing of R/resources/binaries/W/linux-x64/F,
// R/binaries/W/linux-x64/F, R/W/linux-x64/F.
std::optional<std::filesystem::path> resource_tool_path(
    const std::optional<std::filesystem::path>& resource_dir, std::string_view family,
    std::string_view file);
// F as an executable file in ~/.local/bin, then in each system folder.
std::optional<std::filesystem::path> well_known_tool_path(const ToolContext& ctx,
                                                          std::string_view file);
// The first executable regular file `name` in the folders of PATH. Empty and
// relative entries are skipped: on POSIX they mean the current folder, from
// which a planted tool would be run.
std::optional<std::filesystem::path> search_path(const Env& env, std::string_view name);

// PATH deno, then node in each system folder, PATH node, PATH bun.
std::optional<JsRuntime> detect_js_runtime(const ToolContext& ctx);
// A regular file whose path text lacks "WindowsApps" and that holds at least
// 8,192 bytes (smaller files are launcher stubs, not runtimes).
bool is_usable_runtime(const std::filesystem::path& path);
// A once-only cell: the first get() runs the detection (concurrent first
// callers wait for it), every later one returns a copy of what it found.
class JsRuntimeCell {
 public:
  template <class Detect>
  std::optional<JsRuntime> get(Detect&& detect) {
    std::call_once(once_, [&] { value_ = detect(); });
    return value_;
  }

 private:
  std::once_flag once_;
  std::optional<JsRuntime> value_;
};

// detect_js_runtime of the running program, run once per process; every call
// gets a copy of that one result, an absence included.
std::optional<JsRuntime> cached_js_runtime();

}  // namespace halvexa
