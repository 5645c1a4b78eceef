// check_ytdlp_update, update_ytdlp and clear_ytdlp_cache.
//
// yt-dlp is code this program runs, so an update installs only the build of
// a named release whose SHA-256 matches the release's own checksum list, and
// only into the application's own tool folder: a yt-dlp that the user put
// elsewhere is never replaced.

#include <sodium.h>

#include <mutex>
#include <variant>

#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "commands/ytdlp_update.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "downloader/runner/runner.hpp"
#include "records/answers.hpp"
#include "tools_manager/tool_paths.hpp"
#include "tools_manager/versions.hpp"
#include "tools_manager/ytdlp_install.hpp"

namespace halvexa::commands {

namespace {

constexpr std::string_view kReleasePath = "/repos/yt-dlp/yt-dlp/releases/latest";
constexpr std::string_view kDownloadPath = "/yt-dlp/yt-dlp/releases/download/";

// Two updates at once would write the same files beside the target.
std::timed_mutex update_mutex;

// Removes every trailing slash, so a base ending in "//" still joins with exactly one slash to the
// paths above, which bring their own leading slash.
std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string release_query_url(const Services& s) {
  return without_trailing_slash(s.release_api) + std::string(kReleasePath);
}

// The tag goes into the address unescaped. update_ytdlp may pass it because latest_release_tag
// lets through only tags that is_plain_release_tag accepts.
std::string asset_url(const Services& s, std::string_view tag, std::string_view asset) {
  return without_trailing_slash(s.release_downloads) + std::string(kDownloadPath) +
         std::string(tag) + "/" + std::string(asset);
}

// Compares the installed version with the latest release tag. The comparison is for difference,
// not order: "v1.2" against "1.2" is no update, while "1.3" against "1.2" is one. With no release
// tag there is no update to offer; with a tag but no installed version there is.
Answer check_ytdlp_update(const Call& call) {
  const Services& services = call.context.services;
  YtdlpUpdateCheck out;
  out.current = probe_ytdlp_status(call.context.tools, services.version_timeout, call.stop).version;

  http::Client client(service_client_options(services));
  auto answer = client.get(release_query_url(services), call.stop);
  if (!answer) return Answer::failure(answer.failure().text);
  // The status is not looked at: a refusal with a JSON body reads as a
  // release without a tag.
  auto body = json::parse(answer.response().body);
  if (!body) return Answer::failure("the release answer is not JSON: " + body.error().detail);
  if (const std::string* tag = body->get_string("tag_name")) {
    // Only the leading "v"s go here, for display; white space is trimmed later, when both versions
    // are normalized for the comparison.
    std::string_view t = *tag;
    while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
    out.latest = std::string(t);
  }
  if (const std::string* url = body->get_string("html_url")) out.releaseUrl = *url;
  if (!out.latest)
    out.updateAvailable = false;
  else if (!out.current)
    out.updateAvailable = true;
  else
    out.updateAvailable = normalize_version_tag(*out.current) != normalize_version_tag(*out.latest);
  return Answer::of(out);
}

// The tag of the latest release; otherwise the answer that ends the update.
std::variant<std::string, Answer> latest_release_tag(const http::Client& client,
                                                     const Services& services,
                                                     std::stop_token stop) {
  // A failed request keeps its own text, while a bad status, unreadable JSON or an unusable tag
  // all end in the same general download message.
  auto answer = client.get(release_query_url(services), stop);
  if (!answer) return Answer::failure(answer.failure().text);
  auto body = json::parse(answer.response().body);
  const std::string* tag = body ? body->get_string("tag_name") : nullptr;
  // The status test matters here, unlike in the check, because the tag decides which file is
  // downloaded and installed.
  if (answer.response().status != 200 || !tag || !is_plain_release_tag(*tag))
    return Answer::failure(std::string(kYtdlpDownloadFailedText));
  return *tag;
}

// Runs in a fixed order: take the lock, resolve the tag, download the build, compare its checksum,
// install it, then ask it for its version. Nothing is installed before the checksum matches, so a
// failure up to that point leaves the present yt-dlp as it was.
Answer update_ytdlp(const Call& call) {
  const Services& services = call.context.services;
  // Deferred so that the loop below does the locking: it waits in slices of 100 ms and looks at
  // the stop token after each one, so a call queued behind a long update can still be cancelled.
  std::unique_lock lock(update_mutex, std::defer_lock);
  while (!lock.try_lock_for(std::chrono::milliseconds(100)))
    if (call.stop.stop_requested()) return Answer::failure(std::string(kCaptureStoppedText));

  http::ClientOptions options = service_client_options(services);
  http::Client query(options);
  auto resolved = latest_release_tag(query, services, call.stop);
  // Past this line the variant holds the string, so the pointer below is not null. It points into
  // `resolved`, which must stay alive and unchanged while the tag is in use.
  if (auto* ended = std::get_if<Answer>(&resolved)) return *ended;
  const std::string* tag = std::get_if<std::string>(&resolved);

  // A slow line may take long; a dead one ends at the stall limit.
  options.total_timeout = std::chrono::minutes(30);
  options.max_body_bytes = kMaxYtdlpBinarySize;
  http::Client download(options);
  auto binary = download.get(asset_url(services, *tag, kYtdlpReleaseAsset), call.stop);
  if (!binary) {
    // Going over the size limit gets the general download message; other transport failures keep
    // their own text.
    if (binary.failure().kind == http::FailureKind::TooLarge)
      return Answer::failure(std::string(kYtdlpDownloadFailedText));
    return Answer::failure(binary.failure().text);
  }
  // A reference into the response held by `binary`, so the large body is not copied. A body below
  // the minimum size is refused before the checksum list is even requested.
  const std::string& bytes = binary.response().body;
  if (binary.response().status != 200 || bytes.size() < kMinYtdlpBinarySize)
    return Answer::failure(std::string(kYtdlpDownloadFailedText));

  // Starts from fresh options so that the 30-minute time-out and the large body limit of the build
  // do not carry over; the list may be at most 1 MiB.
  http::ClientOptions sums_options = service_client_options(services);
  sums_options.max_body_bytes = 1024 * 1024;
  http::Client sums_client(sums_options);
  auto sums = sums_client.get(asset_url(services, *tag, kYtdlpChecksumsAsset), call.stop);
  if (!sums) return Answer::failure(sums.failure().text);
  // A list that was not served with status 200 counts like one without an entry for the build: the
  // update ends without installing.
  auto expected = sums.response().status == 200
                      ? checksum_for(sums.response().body, kYtdlpReleaseAsset)
                      : std::nullopt;
  // Plain string comparison works because checksum_for and sha256_hex both give lower-case hex.
  if (!expected || *expected != sha256_hex(bytes))
    return Answer::failure(std::string(kYtdlpDownloadFailedText));

  auto target = app_ytdlp_path(call.context.env);
  if (!target) return Answer::from_error(AppError::missing_tool("yt-dlp"));
  if (auto st = install_ytdlp_binary(*target, bytes); !st) return Answer::from_error(st.error());

  // The new build is already in place, so nothing from here on turns the update into a failure.
  // Without ffmpeg, a completed run or a line of output, the answer stays "updated".
  std::string version = "updated";
  if (auto ffmpeg = resolve_ffmpeg(call.context.tools)) {
    // Runs the file just installed by its path rather than resolving yt-dlp again, so the version
    // reported is that of the new build.
    auto run =
        capture_ytdlp({*target, *ffmpeg}, {"--version"}, services.ytdlp_run_timeout, call.stop);
    if (run) {
      if (auto line = first_nonempty_line(run->stdout_text))
        version = *line;
      else if (auto err_line = first_nonempty_line(run->stderr_text))
        version = *err_line;
    }
  }
  return Answer::of(version);
}

// Works on whichever yt-dlp resolve_ytdlp finds. ffmpeg is required too, since capture_ytdlp takes
// both paths; unlike in update_ytdlp, its absence is an error here.
Answer clear_ytdlp_cache(const Call& call) {
  auto ytdlp = resolve_ytdlp(call.context.tools);
  if (!ytdlp) return Answer::from_error(ytdlp.error());
  auto ffmpeg = resolve_ffmpeg(call.context.tools);
  if (!ffmpeg) return Answer::from_error(ffmpeg.error());
  auto run = capture_ytdlp({*ytdlp, *ffmpeg}, {"--rm-cache-dir"},
                           call.context.services.ytdlp_run_timeout, call.stop);
  if (!run) return Answer::from_error(run.error());
  return Answer::null();
}

// True for empty text, so the caller must check the length itself, as checksum_for does.
bool is_hex(std::string_view s) {
  for (char c : s)
    if (!text::is_ascii_hex(c)) return false;
  return true;
}

}  // namespace

// For example " vv1.2 " becomes "1.2", while "V1.2" keeps its capital letter.
std::string normalize_version_tag(std::string_view tag) {
  std::string_view t = text::trim(tag);
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  return std::string(t);
}

bool is_plain_release_tag(std::string_view tag) {
  // "." and ".." would pass the character test below, but in an address they are path steps, not
  // names.
  if (tag.empty() || tag == "." || tag == "..") return false;
  for (char c : tag)
    if (!text::is_ascii_alnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// Lines of another shape are skipped, and the first entry with exactly this name wins:
// "yt-dlp_linux" does not match a line for "yt-dlp_linux_x".
std::optional<std::string> checksum_for(std::string_view sums, std::string_view name) {
  for (auto line : text::lines(sums)) {
    line = text::trim_ascii(line);
    // A SHA-256 is 32 bytes, so 64 hex digits, and the first blank must stand at index 64. A line
    // without a blank gives npos and is skipped too, so the substr calls stay in range.
    auto space = line.find_first_of(" \t");
    if (space != 64 || !is_hex(line.substr(0, 64))) continue;
    // Trimming removes the rest of the blanks between the two columns, so a '*' is then the first
    // character.
    std::string_view file = text::trim_ascii(line.substr(space));
    if (!file.empty() && file.front() == '*') file.remove_prefix(1);
    if (file == name) return text::to_ascii_lower(line.substr(0, 64));
  }
  return std::nullopt;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High half first: the byte 0xa7 gives 10 and 7, written "a7".
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void add_ytdlp_update_commands(CommandTable& table) {
  table.add("check_ytdlp_update", check_ytdlp_update);
  table.add("update_ytdlp", update_ytdlp);
  table.add("clear_ytdlp_cache", clear_ytdlp_cache);
}

}  // namespace halvexa::commands
