#include "downloader/download/format_selector.hpp"

#include <array>

#include "core/text.hpp"

namespace halvexa {

namespace {

constexpr std::string_view kSortTail = "fps,hdr:12,vcodec:h264,acodec:aac";
constexpr std::array<std::string_view, 6> kHeights = {"2160", "1440", "1080", "720", "480", "360"};

// The audio streams to try, the chosen language first. Only the characters
// of a language code reach the selector, so a stored value cannot change
// its syntax.
std::vector<std::string> audio_alternatives(const std::optional<std::string>& language) {
  if (!language) return {"ba"};
  auto trimmed = text::trim(*language);
  if (trimmed.empty() || trimmed == "default") return {"ba"};
  std::string code;
  for (char c : trimmed)
    if (text::is_ascii_alnum(c) || c == '-' || c == '_') code.push_back(c);
  if (code.empty()) return {"ba"};
  return {"ba[language^=" + code + "]", "ba"};
}

std::string join(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out.push_back(sep);
    out += item;
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> build_format_selector(
    std::string_view format, std::string_view quality,
    const std::optional<std::string>& audio_language, std::string_view audio_only_container) {
  auto audio = audio_alternatives(audio_language);

  if (format == "mp3") {
    std::string container = audio_only_container == "m4a" ? "m4a" : "mp3";
    std::string selector = join(audio, '/') + "/b";
    if (container == "m4a") selector = "ba[ext=m4a]/" + selector;
    return std::vector<std::string>{"-f",      selector,          "-x", "--audio-format",
                                    container, "--audio-quality", "0"};
  }
  if (format != "mp4") return AppError::message(std::string(kUnsupportedFormatMessage));

  std::vector<std::string> alts;
  auto with_audio = [&](const std::string& video) {
    for (const auto& a : audio) alts.push_back(video + "+" + a);
  };
  std::string sort;
  if (quality == "best") {
    with_audio("bv*");
    alts.emplace_back("b");
    sort = "res," + std::string(kSortTail);
  } else {
    bool known = false;
    for (auto h : kHeights) known = known || quality == h;
    if (!known) return AppError::message(std::string(kQualityUnavailableMessage));
    std::string q(quality);
    // Exactly q on one side and at least q on the other (landscape, then
    // portrait), then at least q on both, then at most q on one side;
    // separate streams before a combined one at each step.
    with_audio("bv*[height=" + q + "][width>=" + q + "]");
    with_audio("bv*[width=" + q + "][height>=" + q + "]");
    alts.push_back("b[height=" + q + "][width>=" + q + "]");
    alts.push_back("b[width=" + q + "][height>=" + q + "]");
    with_audio("bv*[height>=" + q + "][width>=" + q + "]");
    alts.push_back("b[height>=" + q + "][width>=" + q + "]");
    with_audio("bv*[height<=" + q + "]");
    with_audio("bv*[width<=" + q + "]");
    alts.push_back("b[height<=" + q + "]");
    alts.push_back("b[width<=" + q + "]");
    sort = "res:" + q + "," + std::string(kSortTail);
  }
  return std::vector<std::string>{"-f",
                                  join(alts, '/'),
                                  "-S",
                                  sort,
                                  "--format-sort-force",
                                  "--check-formats",
                                  "--merge-output-format",
                                  "mp4"};
}

}  // namespace halvexa
