/*
 * Runs yt-dlp to completion and turns its captured output into text and JSON values. A timeout
 * given in seconds is converted and passed to the duration overload, which does the actual run.
 * The JSON readers work on text alone, so they can be used on either captured stream. Failures
 * come back as error results, except that the line reader just returns fewer or no values.
 */
#include "downloader/runner/runner.hpp"

#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace halvexa {

namespace {

constexpr std::string_view kNoVideoInfo = "Could not read video information.";

std::chrono::steady_clock::duration seconds_to_duration(uint64_t seconds) {
  // Far beyond any real run, and well inside the clock's range.
  constexpr uint64_t kMax = 100ull * 365 * 24 * 3600;
  // The cap is applied before the signed cast, so a huge count becomes 3,153,600,000 seconds
  // instead of turning negative or overflowing the clock's ticks.
  return std::chrono::seconds(static_cast<int64_t>(seconds > kMax ? kMax : seconds));
}

}  // namespace

Result<YtdlpOutput> capture_ytdlp(const ToolPaths& tools, const std::vector<std::string>& args,
                                  uint64_t timeout_seconds, std::stop_token stop) {
  return capture_ytdlp(tools, args, seconds_to_duration(timeout_seconds), std::move(stop));
}

Result<YtdlpOutput> capture_ytdlp(const ToolPaths& tools, const std::vector<std::string>& args,
                                  std::chrono::steady_clock::duration timeout,
                                  std::stop_token stop) {
  if (stop.stop_requested()) return AppError::message(std::string(kCaptureStoppedText));
  process::Command command;
  command.program = tools.ytdlp;
  command.args = args;
  command.env_set = {{"PYTHONUNBUFFERED", "1"}, {"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  process::WaitOptions wait;
  wait.timeout = timeout;
  wait.stop = std::move(stop);
  auto outcome = process::run(command, wait);
  if (!outcome) return std::move(outcome).error();
  if (outcome->ending == process::Ending::Cancelled)
    return AppError::message(std::string(kCaptureStoppedText));
  // With a stop ruled out above, whatever ending is not a normal exit is reported as a time-out.
  if (outcome->ending != process::Ending::Exited)
    return AppError::message(std::string(kCaptureTimeoutText));
  return YtdlpOutput{text::lossy_utf8(outcome->out), text::lossy_utf8(outcome->err),
                     outcome->status};
}

Result<json::Value> extract_json_object(std::string_view text) {
  auto start = text.find('{');
  auto end = text.rfind('}');
  // For "} {" the last brace lies before the first, and the unsigned length below would wrap.
  if (start == std::string_view::npos || end == std::string_view::npos || end < start)
    return AppError::message(std::string(kNoVideoInfo));
  // In `WARN {"a":1} done` the braces are at 5 and 11, giving 7 characters.
  return json::parse(text.substr(start, end - start + 1), {json::Duplicates::LastWins});
}

std::vector<json::Value> parse_json_lines(std::string_view text) {
  std::vector<json::Value> values;
  for (auto line : text::lines(text)) {
    auto trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.front() != '{') continue;
    if (auto v = json::parse(trimmed, {json::Duplicates::LastWins}))
      values.push_back(std::move(*v));
  }
  // An object spread over several lines ends up here, since its lone "{" line does not parse.
  if (values.empty()) {
    if (auto v = extract_json_object(text)) values.push_back(std::move(*v));
  }
  return values;
}

void kill_process_tree(uint32_t pid) {
  // Widening to 64 bits keeps ids above 2147483647 positive.
  process::kill_group(static_cast<int64_t>(pid));
}

std::string path_to_forward_slashes(const std::filesystem::path& path) {
  std::string text = fs::path_text(path);
#ifdef _WIN32
  for (auto& c : text)
    if (c == '\\') c = '/';
#endif
  return text;
}

}  // namespace halvexa
