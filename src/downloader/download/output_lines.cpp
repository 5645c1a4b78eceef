#include "downloader/download/output_lines.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "core/text.hpp"
#include "downloader/download/finished_file.hpp"

namespace halvexa {

namespace {

using namespace std::literals;

// The byte length of the white-space character at `pos`, or 0 when the
// character there is not white space.
size_t space_at(std::string_view s, size_t pos) {
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  size_t next = pos;
  return text::is_unicode_space(text::decode_utf8(s, next)) ? next - pos : 0;
}

size_t char_length_at(std::string_view s, size_t pos) {
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  size_t next = pos;
  text::decode_utf8(s, next);
  return next - pos;
}

// The next white-space-separated word from `pos`, which moves past it; empty
// when only white space is left.
std::string_view next_word(std::string_view s, size_t& pos) {
  while (pos < s.size()) {
    size_t n = space_at(s, pos);
    if (n == 0) break;
    pos += n;
  }
  size_t start = pos;
  while (pos < s.size() && space_at(s, pos) == 0) pos += char_length_at(s, pos);
  return s.substr(start, pos - start);
}

std::string_view first_word(std::string_view s) {
  size_t pos = 0;
  return next_word(s, pos);
}

std::string_view last_word(std::string_view s) {
  std::string_view last;
  for (size_t pos = 0; pos < s.size();) {
    auto word = next_word(s, pos);
    if (!word.empty()) last = word;
  }
  return last;
}

// The text after the first `marker`, up to the next one or the end.
std::optional<std::string_view> piece_after(std::string_view s, std::string_view marker) {
  size_t at = s.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = s.substr(at + marker.size());
  return rest.substr(0, rest.find(marker));
}

// A floating-point number, a sign, fraction and exponent allowed.
std::optional<double> read_f64(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  return text::parse_f64(s);
}

// An optional "+" and decimal digits, within 64 bits.
std::optional<uint64_t> read_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), text::is_ascii_digit)) return std::nullopt;
  return text::parse_u64(s);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  return (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
             ? std::numeric_limits<uint64_t>::max()
             : a * b;
}

// "01:02:03" or "02:03"; any other count of numeric parts is no ETA.
std::optional<uint64_t> parse_eta(std::string_view word) {
  uint64_t parts[3];
  size_t count = 0;
  for (auto part : text::split(word, ':')) {
    auto v = read_u64(part);
    if (!v) continue;
    if (count == 3) return std::nullopt;
    parts[count++] = *v;
  }
  if (count == 3)
    return saturating_add(
        saturating_add(saturating_mul(parts[0], 3600), saturating_mul(parts[1], 60)), parts[2]);
  if (count == 2) return saturating_add(saturating_mul(parts[0], 60), parts[1]);
  return std::nullopt;
}

// The machine-readable form "PROGRESS::[d, t, te, s, e]" (or an object with
// those keys), yt-dlp's NA and None read as null.
std::optional<ParsedLine> parse_progress_json_line(std::string_view rest) {
  auto json_text = text::replace_all(text::replace_all(rest, "NA", "null"), "None", "null");
  auto values = parse_progress_json(json_text);
  if (!values) return std::nullopt;
  ParsedLine p;
  auto d = progress_value_as_f64(values->d);
  uint64_t done = d ? count_from_f64(*d) : 0;
  auto total = progress_value_as_f64(values->t);
  if (!total) total = progress_value_as_f64(values->te);
  if (total) {
    uint64_t n = count_from_f64(*total);
    if (n != 0) {
      p.total_bytes = n;
      p.percent = static_cast<double>(done) / static_cast<double>(n) * 100.0;
    }
  }
  p.downloaded_bytes = done;
  auto speed = progress_value_as_f64(values->s);
  if (speed && *speed > 0) p.speed = speed;
  auto eta = progress_value_as_f64(values->e);
  if (eta) p.eta = count_from_f64(*eta);
  return p;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return s.starts_with(p); });
}

}  // namespace

uint64_t count_from_f64(double value) {
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

std::optional<double> progress_value_as_f64(const std::optional<json::Value>& value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->as_number();
  if (value->is_string()) return read_f64(value->as_string());
  return std::nullopt;
}

std::optional<uint64_t> parse_size_bytes(std::string_view text) {
  auto s = text::trim(text);
  double factor = 1;
  if (s.ends_with("GiB")) {
    factor = 1073741824.0;
    s.remove_suffix(3);
  } else if (s.ends_with("MiB")) {
    factor = 1048576.0;
    s.remove_suffix(3);
  } else if (s.ends_with("KiB")) {
    factor = 1024.0;
    s.remove_suffix(3);
  } else if (s.ends_with("B")) {
    s.remove_suffix(1);
  } else {
    return std::nullopt;
  }
  auto number = read_f64(s);
  if (!number) return std::nullopt;
  return count_from_f64(*number * factor);
}

std::optional<ParsedLine> parse_download_progress(std::string_view t) {
  size_t percent_at = t.find('%');
  if (percent_at == std::string_view::npos || t.find("[download]") == std::string_view::npos)
    return std::nullopt;
  auto percent = read_f64(last_word(t.substr(0, percent_at)));
  if (!percent || !std::isfinite(*percent)) return std::nullopt;

  ParsedLine p;
  p.percent = percent;
  if (auto piece = piece_after(t, " of ")) {
    auto word = first_word(*piece);
    while (!word.empty() && word.front() == '~') word.remove_prefix(1);
    p.total_bytes = parse_size_bytes(word);
  }
  if (auto piece = piece_after(t, " at ")) {
    auto word = first_word(*piece);
    if (!word.empty() && !text::iequals_ascii(word, "unknown")) {
      auto size = parse_size_bytes(word.substr(0, word.find("/s")));
      if (size) p.speed = static_cast<double>(*size);
    }
  }
  if (auto piece = piece_after(t, "ETA ")) {
    auto word = first_word(*piece);
    if (!text::iequals_ascii(word, "unknown")) p.eta = parse_eta(word);
  }
  if (p.total_bytes)
    p.downloaded_bytes = count_from_f64(static_cast<double>(*p.total_bytes) * (*percent / 100.0));
  return p;
}

std::optional<ParsedLine> parse_ytdlp_line(std::string_view line) {
  auto t = text::trim(line);
  if (t.empty()) return std::nullopt;

  constexpr auto kDownload = "[download] "sv;
  constexpr auto kDestination = "[download] Destination: "sv;
  if (t.starts_with(kDownload) && !t.starts_with(kDestination) &&
      t.find("has already been downloaded") != std::string_view::npos) {
    ParsedLine p;
    p.percent = 100.0;
    p.already_downloaded = true;
    return p;
  }
  constexpr auto kProgress = "PROGRESS::"sv;
  if (t.starts_with(kProgress))
    if (auto p = parse_progress_json_line(t.substr(kProgress.size()))) return p;

  for (auto marker : {"[ExtractAudio] Destination:"sv, "[Merger] Merging formats into "sv}) {
    if (t.starts_with(marker)) {
      ParsedLine p;
      p.file_path = std::string(strip_quotes(text::trim(t.substr(marker.size()))));
      p.post_processing = true;
      return p;
    }
  }
  constexpr auto kFile = "FILE::"sv;
  if (t.starts_with(kFile)) {
    auto path = text::trim(t.substr(kFile.size()));
    // What yt-dlp prints for a stage that has no file.
    if (path == "NA") return std::nullopt;
    ParsedLine p;
    p.file_path = std::string(path);
    return p;
  }
  if (t.starts_with("POST::") ||
      starts_with_any(t, {"[ExtractAudio]", "[EmbedThumbnail]", "[Metadata]", "[Fixup"})) {
    ParsedLine p;
    p.post_processing = true;
    return p;
  }
  if (t.starts_with(kDestination)) {
    ParsedLine p;
    p.destination = std::string(text::trim(t.substr(kDestination.size())));
    p.new_destination = true;
    return p;
  }
  return parse_download_progress(t);
}

void OutputTail::push(std::string_view line) {
  if (size_ < kCapacity) {
    ring_[(start_ + size_) % kCapacity].assign(line);
    ++size_;
  } else {
    ring_[start_].assign(line);
    start_ = (start_ + 1) % kCapacity;
  }
}

std::vector<std::string> OutputTail::lines() const {
  std::vector<std::string> out;
  out.reserve(size_);
  for (size_t i = 0; i < size_; ++i) out.push_back(ring_[(start_ + i) % kCapacity]);
  return out;
}

std::string OutputTail::joined() const {
  std::string out;
  for (size_t i = 0; i < size_; ++i) {
    if (i) out.push_back('\n');
    out += ring_[(start_ + i) % kCapacity];
  }
  return out;
}

AttemptRunState new_attempt_run_state(std::string_view format, SteadyTime start) {
  AttemptRunState state;
  state.progress.audio_only = format == "mp3";
  state.last_progress_event = start - 250ms;
  return state;
}

LineUpdate handle_download_line(AttemptRunState& state, DownloadJob& job, std::string_view line,
                                SteadyTime now) {
  state.output_tail.push(line);
  auto parsed = parse_ytdlp_line(line);
  if (!parsed) return {};
  const ParsedLine& p = *parsed;
  ProgressMapping& m = state.progress;
  constexpr uint32_t kMaxPass = std::numeric_limits<uint32_t>::max();

  if (p.already_downloaded) state.already_downloaded = true;
  if (p.new_destination) {
    if (m.overall > 1 && m.pass < kMaxPass) ++m.pass;
    m.last_percent = 0;
  }
  if (p.file_path && is_acceptable_output(*p.file_path, job.format) &&
      !is_intermediate_file(*p.file_path))
    job.outputPath = *p.file_path;

  job.status = p.post_processing ? DownloadStatus::Merging : DownloadStatus::Downloading;
  if (p.post_processing) {
    m.overall = std::max(m.overall, 96.0);
    job.progress = m.overall;
  } else if (p.percent) {
    double t = std::clamp(*p.percent, 0.0, 100.0);
    bool accept = true;
    if (t < 15 && m.last_percent > t + 8) {
      // A new stream began without a destination line.
      if (m.pass < kMaxPass) ++m.pass;
    } else if (m.last_percent > t) {
      accept = false;
    }
    if (accept) {
      m.last_percent = t;
      double v = m.audio_only ? t * 0.92 : (m.pass >= 1 ? t * 0.46 + 46 : t * 0.46);
      if (v > m.overall) m.overall = std::min(v, 94.0);
    }
    job.progress = m.overall;
  }
  job.downloadedBytes = p.downloaded_bytes;
  job.totalBytes = p.total_bytes;
  job.speed = p.speed;
  job.eta = p.eta;

  LineUpdate update;
  update.parsed = true;
  if (now - state.last_progress_event >= kProgressEventInterval || p.post_processing) {
    state.last_progress_event = now;
    update.event =
        DownloadProgressPayload{job.id,         job.status, job.progress, job.downloadedBytes,
                                job.totalBytes, job.speed,  job.eta,      p.destination};
  }
  return update;
}

}  // namespace halvexa
