/*
 * Judges whether a download is finished, from its name or its content, and renames a video whose
 * picture came out smaller than asked. The content check trusts the file's own index where that
 * settles it and otherwise makes one ffprobe run; the picture size travels with its result, so
 * note_delivered_quality needs a second run only when the state is Unknown. Both ways to a size
 * end in apply_picture_size, which reads the job's path and requested height unchecked and so must
 * come after wants_quality_check. On the job, only `outputPath` and `error` are ever changed.
 */
#include "downloader/download/finished_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "downloader/download/media_index.hpp"
#include "downloader/download/output_names.hpp"
#include "shared/context.hpp"
#include "shared/log.hpp"

namespace halvexa {

namespace {

// Compares case as it stands; callers that accept any case pass a lowered text.
bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view suffix) { return s.ends_with(suffix); });
}

}  // namespace

bool is_intermediate_file(std::string_view path) {
  // The whole path is examined when it has no slash, ends in one, or has a last part that is not
  // valid UTF-8.
  std::string_view name = path;
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < path.size() &&
      text::is_valid_utf8(path.substr(slash + 1)))
    name = path.substr(slash + 1);
  if (ends_with_any(text::to_ascii_lower(name), {".part", ".ytdl", ".temp"})) return true;
  // "clip.f137.mp4" has the stem "clip.f137", whose text after ".f" is "137", so it is a
  // per-format file. The emptiness test matters because all_of is true for no characters:
  // "clip.f.mp4" must not match.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view stem = name.substr(0, dot);
  size_t f = stem.find(".f");
  if (f == std::string_view::npos) return false;
  std::string_view digits = stem.substr(f + 2);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), text::is_ascii_digit);
}

bool is_acceptable_output(std::string_view path, std::string_view format) {
  // The intermediate test comes before the extension: "clip.f140.m4a" is refused for an "mp3" job
  // although ".m4a" would fit.
  if (text::trim(path).empty() || is_intermediate_file(path)) return false;
  std::string lower = text::to_ascii_lower(path);
  if (format == "mp3") return ends_with_any(lower, {".mp3", ".m4a"});
  return ends_with_any(lower, {".mp4", ".mkv", ".webm", ".mov"});
}

namespace {

// Accepts "720" and "+720"; "", "+", "-1", "7.5" and "4294967296" (one past the 32-bit range) give
// none. The digit test runs after the sign is removed, so a second "+" fails too.
std::optional<uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), text::is_ascii_digit)) return std::nullopt;
  auto v = text::parse_u64(s);
  if (!v || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// The name of a directory entry as text, when it is valid UTF-8.
std::optional<std::string> entry_name(const std::filesystem::directory_entry& entry) {
  std::string name = entry.path().filename().native();
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

WantedStreams wanted_streams(std::string_view format) {
  if (format == "mp3") return {false, true};
  return {true, true};
}

// Unknown, the default state, means that nothing was learnt about the file; Broken is a verdict on
// it. The bare `{}` returns are for a missing ffprobe and for a run that did not start or did not
// exit by itself.
FinishedFile probe_finished_file(const AppContext& context, const std::string& path,
                                 WantedStreams wanted, std::chrono::milliseconds timeout,
                                 std::stop_token stop) {
  // An answer from the index ends the check without starting a process; no answer decides nothing
  // and leads on to ffprobe.
  if (auto known = whole_by_its_index(path, wanted)) return *known;
  auto ffprobe = resolve_ffprobe(context.tools);
  if (!ffprobe) return {};
  process::Command command;
  command.program = *ffprobe;
  // The picture size comes with the packet count, so the file is read once.
  command.args = {"-v",
                  "error",
                  "-count_packets",
                  "-show_entries",
                  "format=duration:stream=codec_type,nb_read_packets,width,height:stream_"
                  "disposition=attached_pic",
                  "-of",
                  "json",
                  path};
  process::WaitOptions wait;
  wait.timeout = timeout;
  wait.stop = stop;
  auto outcome = process::run(command, wait);
  // A run ended by the timeout or a stop must not count against the file, so this comes before the
  // exit status is read.
  if (!outcome || outcome->ending != process::Ending::Exited) return {};
  const FinishedFile broken{WholeFile::Broken, std::nullopt};
  // An exit status of 0 is not enough to pass: ffprobe can report damage on its error output and
  // still exit normally, so that text is searched as well.
  if (outcome->status != 0) return broken;
  // The moov index of a file cut short may still be whole; its packets are not.
  for (std::string_view cut : {"partial file", "Invalid data found", "moov atom not found",
                               "ended prematurely", "Truncat"})
    if (outcome->err.find(cut) != std::string::npos) return broken;
  auto parsed = json::parse(text::lossy_utf8(outcome->out));
  if (!parsed.ok()) return broken;
  const json::Value* streams = parsed->find("streams");
  if (!streams || !streams->is_array() || streams->as_array().empty()) return broken;
  bool video = false, audio = false;
  std::optional<PictureSize> picture;
  bool first_video = true;
  for (const auto& stream : streams->as_array()) {
    const json::Value* type = stream.find("codec_type");
    const bool is_video = type && type->is_string() && type->as_string() == "video";
    // The first video stream's size, a cover's too, as the size probe
    // always took it.
    if (is_video && first_video) {
      // Cleared before the size is read, so a first video stream without a usable size leaves
      // `picture` empty; a later stream never fills it in.
      first_video = false;
      const json::Value* w = stream.find("width");
      const json::Value* h = stream.find("height");
      // The bounds are tested before the casts, so a 0 or a number beyond 32 bits yields no size
      // at all.
      if (w && h && w->is_number() && h->is_number() && w->as_number() >= 1 &&
          h->as_number() >= 1 && w->as_number() <= std::numeric_limits<uint32_t>::max() &&
          h->as_number() <= std::numeric_limits<uint32_t>::max())
        picture = PictureSize{static_cast<uint32_t>(w->as_number()),
                              static_cast<uint32_t>(h->as_number())};
    }
    const json::Value* packets = stream.find("nb_read_packets");
    // A count of "0" in a stream of any type ends the check as Broken, also in one the job does
    // not ask for.
    if (packets && packets->is_string() && packets->as_string() == "0") return broken;
    auto count =
        packets && packets->is_string() ? text::parse_u64(packets->as_string()) : std::nullopt;
    // A stream with a missing or unreadable count cannot stand for a wanted one, though its size
    // may already have been taken above.
    if (!count || *count == 0) continue;
    if (!type || !type->is_string()) continue;
    const json::Value* disposition = stream.find("disposition");
    const json::Value* cover = disposition ? disposition->find("attached_pic") : nullptr;
    // Sound with an embedded cover has a video stream too; the flag keeps that cover from passing
    // as the picture of a video job.
    const bool is_cover = cover && cover->is_number() && cover->as_number() != 0;
    if (is_video && !is_cover) video = true;
    if (type->as_string() == "audio") audio = true;
  }
  // Only missing streams count: an "mp3" job's file may hold a picture as well.
  if ((wanted.video && !video) || (wanted.audio && !audio)) return broken;
  const json::Value* format = parsed->find("format");
  const json::Value* duration = format ? format->find("duration") : nullptr;
  if (!duration || !duration->is_string()) return broken;
  auto seconds = text::parse_f64(duration->as_string());
  // Written as a negated comparison so that a NaN fails along with zero and negative durations.
  if (!seconds || !(*seconds > 0)) return broken;
  return {WholeFile::Whole, picture};
}

WholeFile check_whole_file(const AppContext& context, const std::string& path, WantedStreams wanted,
                           std::chrono::milliseconds timeout, std::stop_token stop) {
  return probe_finished_file(context, path, wanted, timeout, stop).state;
}

void clear_temp_leftovers(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  // Names are gathered first and deleted after the walk, because it is unspecified whether a
  // directory iterator notices entries removed while it runs.
  std::vector<std::filesystem::path> doomed;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A failed step ends the listing, but what was gathered until then is still deleted.
    if (ec) break;
    auto name = entry_name(*it);
    if (!name) continue;
    // "clip.f137.mp4.part" goes because of its ".f", while "clip.mp4.part" matches nothing and
    // stays.
    if (ends_with_any(*name, {".json", ".webp", ".jpg", ".vtt", ".srt"}) ||
        name->find(".f") != std::string::npos) {
      std::error_code type_ec;
      // An entry whose type cannot be read counts as a file here; removing it is then tried, and a
      // failure is ignored.
      if (!it->is_directory(type_ec)) doomed.push_back(it->path());
    }
  }
  for (const auto& p : doomed) {
    std::error_code rm_ec;
    std::filesystem::remove(p, rm_ec);
  }
}

std::optional<uint32_t> requested_height(std::string_view quality) {
  if (quality.empty() || text::iequals_ascii(quality, "best")) return std::nullopt;
  // "1080" gives 1080, while "1080p" gives none because of its letter. None means there is no
  // height to compare with, and the quality check is then skipped.
  auto v = read_u32(quality);
  if (!v || *v == 0) return std::nullopt;
  return v;
}

std::string delivered_quality_label(std::string_view quality, uint32_t delivered) {
  return quality_label(quality) + "\u2192" + std::to_string(delivered) + "p";
}

Result<std::filesystem::path> rename_with_quality(const std::filesystem::path& path,
                                                  std::string_view quality,
                                                  std::string_view new_label) {
  // A bare file name has no parent path, so its target is built in the current directory.
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string name = path.filename().native();
  if (name.empty() || !text::is_valid_utf8(name))
    return AppError::message(std::string(kInvalidOutputFilename));
  // The brackets are part of the search, so a plain "1080p" elsewhere in the title is left alone.
  const std::string old_tag = "[" + quality_label(quality) + "]";
  const std::string new_tag = "[" + std::string(new_label) + "]";
  std::string new_name;
  if (auto at = name.find(old_tag); at != std::string::npos) {
    new_name = name;
    new_name.replace(at, old_tag.size(), new_tag);
  } else if (auto dot = name.rfind('.'); dot != std::string::npos) {
    // With the label "1080p→720p", an untagged "clip.mp4" becomes "clip [1080p→720p].mp4".
    new_name = name.substr(0, dot) + " " + new_tag + name.substr(dot);
  } else {
    new_name = name + " " + new_tag;
  }
  // Must come before the look at the target, which would find the file itself and report its name
  // as taken.
  if (new_name == name) return path;
  std::filesystem::path target = folder / new_name;
  const std::string target_text = fs::path_text(target);
  // lstat does not follow links, so even a symbolic link that points nowhere counts as a taken
  // name.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0)
    return AppError::message("Target already exists: " + target_text);
  // Never over a file that appeared since the look above.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return target;
  // Saved at once, since later calls may overwrite errno.
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // A file system without the no-replace rename: a hard link fails on a
    // taken name just as well.
    if (::link(path.c_str(), target.c_str()) == 0) {
      ::unlink(path.c_str());
      // The old name is removed only after the new one exists, so the file has a name at every
      // moment.
      return target;
    }
    e = errno;
  }
  // Serves both ways of renaming, so a name taken since the first look gives the same message as
  // one found by it.
  if (e == EEXIST) return AppError::message("Target already exists: " + target_text);
  return AppError::message(os_error_text(e));
}

std::string quality_notice(std::string_view language, std::string_view quality, uint32_t width,
                           uint32_t height) {
  // The smaller side names the quality, so 1280×720 and the upright 720×1280 are both "720p".
  const std::string d = std::to_string(std::min(width, height));
  const std::string size = std::to_string(width) + "\u00D7" + std::to_string(height);
  if (text::istarts_with_ascii(language, "pt"))
    return "Pediste " + std::string(quality) + "p, mas o YouTube s\u00F3 entregou " + d + "p (" +
           size + "). Ficheiro renomeado.";
  return "You asked for " + std::string(quality) + "p, but YouTube only delivered " + d + "p (" +
         size + "). File renamed.";
}

namespace {

// Whether the picture size of the job's file matters: a video job that asked
// for a height, whose file is there under a name that can be rewritten.
bool wants_quality_check(const DownloadJob& job) {
  if (job.format == "mp3" || !requested_height(job.quality)) return false;
  std::error_code ec;
  return job.outputPath && std::filesystem::exists(*job.outputPath, ec) &&
         text::is_valid_utf8(*job.outputPath);
}

void apply_picture_size(const AppContext& context, const AppSettings& settings, DownloadJob& job,
                        std::optional<PictureSize> picture) {
  // Cleared first, so a notice from an earlier run does not outlive a good picture, an unknown
  // size or a failed rename.
  job.error.reset();
  if (!picture) return;
  const uint32_t width = picture->width;
  const uint32_t height = picture->height;
  const uint32_t delivered = std::min(width, height);
  // Nine tenths in whole numbers: 1080 * 9 = 9720, and / 10 gives 972, so 972 passes and 971 is
  // renamed. The product is taken in 64 bits because a large height would wrap in 32, and is
  // capped so that the result fits.
  const uint64_t scaled = std::min<uint64_t>(uint64_t{*requested_height(job.quality)} * 9,
                                             std::numeric_limits<uint32_t>::max());
  const uint32_t threshold = static_cast<uint32_t>(scaled / 10);
  if (delivered >= threshold) return;

  auto renamed = rename_with_quality(*job.outputPath, job.quality,
                                     delivered_quality_label(job.quality, delivered));
  // The notice says that the file was renamed, so after a failed rename the job keeps its old path
  // and gets no notice.
  if (!renamed) {
    append_log(context, "warn", "quality rename failed: " + renamed.error().detail);
    return;
  }
  job.outputPath = fs::path_text(*renamed);
  job.error = quality_notice(settings.language, job.quality, width, height);
}

}  // namespace

void probe_downloaded_file(const AppContext& context, const AppSettings& settings, DownloadJob& job,
                           std::chrono::milliseconds timeout, std::stop_token stop) {
  // Every early exit clears `error`, so no stale notice stays when the size cannot be learnt.
  if (!wants_quality_check(job)) return job.error.reset();
  auto ffprobe = resolve_ffprobe(context.tools);
  if (!ffprobe) return job.error.reset();

  process::Command command;
  command.program = *ffprobe;
  command.args = {"-v",  "error",         "-select_streams",
                  "v:0", "-show_entries", "stream=width,height,codec_name",
                  "-of", "csv=p=0",       *job.outputPath};
  process::WaitOptions wait;
  wait.timeout = timeout;
  wait.stop = stop;
  auto outcome = process::run(command, wait);
  if (!outcome || outcome->ending != process::Ending::Exited || outcome->status != 0)
    return job.error.reset();

  std::string out = text::lossy_utf8(outcome->out);
  std::string_view first = out;
  if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  if (first.ends_with('\r')) first.remove_suffix(1);
  auto fields = text::split(text::trim(first), ',');
  if (fields.size() < 2) return job.error.reset();
  // The line also holds the codec name, which is dropped here because it is not a number:
  // "h264,1920,1080" leaves 1920 and 1080, width first.
  std::vector<uint32_t> numbers;
  for (auto f : fields)
    if (auto n = read_u32(text::trim(f))) numbers.push_back(*n);
  if (numbers.size() < 2 || numbers[0] == 0 || numbers[1] == 0) return job.error.reset();
  apply_picture_size(context, settings, job, PictureSize{numbers[0], numbers[1]});
}

void note_delivered_quality(const AppContext& context, const AppSettings& settings,
                            DownloadJob& job, const FinishedFile& probed,
                            std::chrono::milliseconds timeout, std::stop_token stop) {
  // A check that could not finish (a file too long to read in time) leaves
  // the size to the quicker probe of the picture alone.
  if (probed.state == WholeFile::Unknown)
    return probe_downloaded_file(context, settings, job, timeout, stop);
  if (!wants_quality_check(job)) return job.error.reset();
  // A broken file carries no picture, so for it this only clears `error`.
  apply_picture_size(context, settings, job, probed.picture);
}

}  // namespace halvexa
