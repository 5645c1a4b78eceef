/*
 * Finds the outside tools by trying a fixed chain of places and returning the first hit. Each step
 * returns an empty optional on a miss, so a resolver is a plain sequence of ifs that ends in a
 * missing-tool error. process_tool_context gathers the environment and the program's folders once,
 * and the steps read only that context and the file system. The yt-dlp chain includes the
 * application's own data folder, while ffmpeg and ffprobe share a chain that ends in the
 * well-known system folders.
 */
#include "tools_manager/tool_paths.hpp"

#include <unistd.h>

#include <system_error>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace halvexa {

namespace fsys = std::filesystem;

namespace {

constexpr std::string_view kPlatformFolder = "linux-x64";

bool is_file(const fsys::path& p) {
  std::error_code ec;
  // Symbolic links are followed, so a link to a regular file passes; an error while looking counts
  // as no file.
  return fsys::is_regular_file(p, ec) && !ec;
}

bool is_executable_file(const fsys::path& p) {
  return is_file(p) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fsys::path> first_existing(std::initializer_list<fsys::path> candidates) {
  for (const auto& c : candidates)
    if (fs::path_exists(c)) return c;
  return std::nullopt;
}

}  // namespace

std::optional<fsys::path> program_dir() {
  std::error_code ec;
  auto exe = fsys::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

fsys::path resource_dir_for(const fsys::path& exe_dir) {
  // A program in /usr/bin gets /usr/share/halvexa if that folder exists, and otherwise /usr/bin
  // itself.
  if (exe_dir.filename() == "bin") {
    auto shared = exe_dir.parent_path() / "share" / "halvexa";
    std::error_code ec;
    if (fsys::is_directory(shared, ec)) return shared;
  }
  return exe_dir;
}

ToolContext process_tool_context() {
  ToolContext ctx;
  ctx.env = process_env();
  ctx.exe_dir = program_dir();
  // Without a program folder both optionals stay empty, and the look-ups that depend on them
  // simply miss.
  if (ctx.exe_dir) ctx.resource_dir = resource_dir_for(*ctx.exe_dir);
  return ctx;
}

std::optional<fsys::path> env_tool_path(const Env& env, std::string_view var) {
  auto value = env(var);
  if (!value) return std::nullopt;
  fsys::path p(*value);
  // A variable that names a missing path is treated like an unset one, so the resolver goes on to
  // its next step.
  if (fs::path_exists(p)) return p;
  return std::nullopt;
}

std::optional<fsys::path> exe_dir_tool_path(const std::optional<fsys::path>& exe_dir,
                                            std::string_view file) {
  if (!exe_dir) return std::nullopt;
  const auto& d = *exe_dir;
  const std::string f(file);
  const std::string platform(kPlatformFolder);
  // The caller's tool family is not known here, so both bundled folders are tried for every file
  // name. A copy right beside the program wins over the bundled ones.
  return first_existing({d / f, d / "binaries" / f,
                         d / "resources" / "binaries" / "yt-dlp" / platform / f,
                         d / "resources" / "binaries" / "ffmpeg" / platform / f});
}

std::optional<fsys::path> app_ytdlp_path(const Env& env) {
  auto local = app_local_data_dir(env);
  if (!local) return std::nullopt;
  auto folder = *local / "binaries";
  std::error_code ec;
  // The error is dropped because the path is returned either way; a caller that needs the file
  // must check for it, as resolve_ytdlp does.
  fsys::create_directories(folder, ec);
  return folder / "yt-dlp";
}

std::optional<fsys::path> resource_tool_path(const std::optional<fsys::path>& resource_dir,
                                             std::string_view family, std::string_view file) {
  if (!resource_dir) return std::nullopt;
  const auto& r = *resource_dir;
  const std::string w(family);
  const std::string f(file);
  const std::string platform(kPlatformFolder);
  // With the resource folder /usr/share/halvexa, ffprobe of the family ffmpeg is first sought at
  // /usr/share/halvexa/resources/binaries/ffmpeg/linux-x64/ffprobe.
  return first_existing({r / "resources" / "binaries" / w / platform / f,
                         r / "binaries" / w / platform / f, r / w / platform / f});
}

std::optional<fsys::path> well_known_tool_path(const ToolContext& ctx, std::string_view file) {
  const std::string f(file);
  if (auto home = home_dir(ctx.env)) {
    auto p = *home / ".local" / "bin" / f;
    if (is_executable_file(p)) return p;
  }
  for (const auto& dir : ctx.system_bin_dirs) {
    auto p = dir / f;
    if (is_executable_file(p)) return p;
  }
  return std::nullopt;
}

std::optional<fsys::path> search_path(const Env& env, std::string_view name) {
  auto path = env("PATH");
  if (!path) return std::nullopt;
  // With PATH "/opt/a::bin:/usr/bin" only /opt/a and /usr/bin are searched, in that order.
  for (auto entry : text::split(*path, ':')) {
    if (entry.empty() || entry.front() != '/') continue;
    auto candidate = fsys::path(std::string(entry)) / std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<fsys::path> resolve_ytdlp(const ToolContext& ctx) {
  if (auto p = env_tool_path(ctx.env, "YT_DLP_PATH")) return *p;
  if (auto p = exe_dir_tool_path(ctx.exe_dir, "yt-dlp")) return *p;
  if (auto p = app_ytdlp_path(ctx.env); p && fs::path_exists(*p)) return *p;
  if (auto p = resource_tool_path(ctx.resource_dir, "yt-dlp", "yt-dlp")) return *p;
  if (auto p = search_path(ctx.env, "yt-dlp")) return *p;
  return AppError::missing_tool("yt-dlp");
}

namespace {

// The family folder is "ffmpeg" for both tools, so a bundled ffprobe is expected next to ffmpeg.
// Each tool is resolved on its own, so the two can still come from different places.
Result<fsys::path> resolve_ffmpeg_family(const ToolContext& ctx, const char* var, const char* file,
                                         const char* display) {
  if (auto p = env_tool_path(ctx.env, var)) return *p;
  if (auto p = exe_dir_tool_path(ctx.exe_dir, file)) return *p;
  if (auto p = resource_tool_path(ctx.resource_dir, "ffmpeg", file)) return *p;
  if (auto p = search_path(ctx.env, file)) return *p;
  // Last, for a PATH that lacks ~/.local/bin or the system folders.
  if (auto p = well_known_tool_path(ctx, file)) return *p;
  return AppError::missing_tool(display);
}

}  // namespace

Result<fsys::path> resolve_ffmpeg(const ToolContext& ctx) {
  return resolve_ffmpeg_family(ctx, "FFMPEG_PATH", "ffmpeg", "FFmpeg");
}

Result<fsys::path> resolve_ffprobe(const ToolContext& ctx) {
  return resolve_ffmpeg_family(ctx, "FFPROBE_PATH", "ffprobe", "FFprobe");
}

bool is_usable_runtime(const fsys::path& path) {
  std::error_code ec;
  if (!fsys::is_regular_file(path, ec) || ec) return false;
  if (fs::path_text(path).find("WindowsApps") != std::string::npos) return false;
  auto size = fsys::file_size(path, ec);
  if (ec) return false;
  return size > 8191;
}

std::optional<JsRuntime> detect_js_runtime(const ToolContext& ctx) {
  // Turns a miss and an unusable file into the same empty result, so each candidate below falls
  // through to the next one.
  auto accept = [](std::optional<fsys::path> p, const char* name) -> std::optional<JsRuntime> {
    if (p && is_usable_runtime(*p)) return JsRuntime{name, *p};
    return std::nullopt;
  };
  // Only the first deno on PATH is judged: if it is unusable, the search goes on to node and not
  // to a later deno.
  if (auto r = accept(search_path(ctx.env, "deno"), "deno")) return r;
  for (const auto& dir : ctx.system_bin_dirs)
    if (auto r = accept(dir / "node", "node")) return r;
  if (auto r = accept(search_path(ctx.env, "node"), "node")) return r;
  if (auto r = accept(search_path(ctx.env, "bun"), "bun")) return r;
  return std::nullopt;
}

std::optional<JsRuntime> cached_js_runtime() {
  // The cell is static, so all callers share one detection. If the detection throws, call_once
  // leaves the flag unset and the next caller tries again.
  static JsRuntimeCell cell;
  return cell.get([] { return detect_js_runtime(process_tool_context()); });
}

}  // namespace halvexa
