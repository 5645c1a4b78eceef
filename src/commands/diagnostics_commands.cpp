// get_binary_versions and get_diagnostics: which outside tools are found,
// their version lines, the connection and the download folder.

#include <sys/stat.h>

#include <algorithm>

#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "config/app_config.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "records/answers.hpp"
#include "stores/settings.hpp"
#include "tools_manager/tool_paths.hpp"
#include "tools_manager/versions.hpp"

namespace halvexa::commands {

namespace {

// An unresolved path gives a default ToolStatus and starts no version query. Otherwise installed
// rests on the path alone: it is set before the version is asked for, so the outcome of that query
// does not change it.
ToolStatus tool_status(const Result<std::filesystem::path>& found, const char* version_arg,
                       const Call& call) {
  if (!found) return ToolStatus{};
  ToolStatus status;
  status.installed = true;
  status.version =
      tool_version_line(*found, {version_arg}, call.context.services.version_timeout, call.stop);
  status.path = fs::path_text(*found);
  return status;
}

struct Tools {
  ToolStatus ytdlp, ffmpeg, ffprobe;
};

// One after another, each complete before the next starts.
Tools tool_statuses(const Call& call) {
  const ToolContext& ctx = call.context.tools;
  Tools t;
  t.ytdlp = probe_ytdlp_status(ctx, call.context.services.version_timeout, call.stop);
  t.ffmpeg = tool_status(resolve_ffmpeg(ctx), "-version", call);
  t.ffprobe = tool_status(resolve_ffprobe(ctx), "-version", call);
  return t;
}

// A reply of 2xx, 301 or 302 to one HEAD request within the limit.
bool internet_reachable(const Call& call) {
  const Services& services = call.context.services;
  http::ClientOptions options = service_client_options(services);
  options.total_timeout = services.connectivity_timeout;
  // Connecting may not take longer than the whole request is allowed: with a 10 s connect limit
  // and a 4 s connectivity limit, both end up at 4 s.
  options.connect_timeout = std::min(options.connect_timeout, services.connectivity_timeout);
  http::Client client(options);
  auto answer = client.head(services.connectivity, call.stop);
  // A request that got no response counts as offline, not as a failed command, so the rest of the
  // report is still built.
  if (!answer) return false;
  long status = answer.response().status;
  // Redirects are judged by their own status: 204 and 302 pass, while 307 and 404 do not.
  return (status >= 200 && status <= 299) || status == 301 || status == 302;
}

// Only an existing folder can take downloads; a file at that path cannot.
bool is_existing_folder(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder passes. An empty or missing path makes stat
  // fail and gives false; write permission is not tested.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Answer get_binary_versions(const Call& call) {
  BinaryVersions out;
  out.appVersion = std::string(config::kVersion);
  Tools t = tool_statuses(call);
  out.ytdlp = std::move(t.ytdlp);
  out.ffmpeg = std::move(t.ffmpeg);
  out.ffprobe = std::move(t.ffprobe);
  return Answer::of(out);
}

// The steps run in sequence, so the waits add up: the HEAD request first, then the three tool
// probes. An unreachable network or a missing tool becomes a field of the report, not an error
// answer.
Answer get_diagnostics(const Call& call) {
  AppSettings settings = load_settings(call.context.env);
  DiagnosticsReport out;
  out.internet = internet_reachable(call);
  out.appVersion = std::string(config::kVersion);
  Tools t = tool_statuses(call);
  out.ytdlp = std::move(t.ytdlp);
  out.ffmpeg = std::move(t.ffmpeg);
  out.ffprobe = std::move(t.ffprobe);
  out.downloadDirectory = settings.downloadDirectory;
  out.downloadDirectoryValid = is_existing_folder(settings.downloadDirectory);
  return Answer::of(out);
}

}  // namespace

void add_diagnostics_commands(CommandTable& table) {
  table.add("get_binary_versions", get_binary_versions);
  table.add("get_diagnostics", get_diagnostics);
}

}  // namespace halvexa::commands
