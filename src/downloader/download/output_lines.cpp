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

bool is_ascii_space_byte(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// The byte length of the white-space character at `pos`, or 0 when the
// character there is not white space. ASCII is decided inline: nearly every
// byte of a progress line is ASCII.
inline size_t space_at(std::string_view s, size_t pos) {
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return is_ascii_space_byte(c) ? 1 : 0;
  size_t next = pos;
  return text::is_unicode_space(text::decode_utf8(s, next)) ? next - pos : 0;
}

inline size_t char_length_at(std::string_view s, size_t pos) {
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  size_t next = pos;
  text::decode_utf8(s, next);
  return next - pos;
}

// The next white-space-separated word from `pos`, which moves past it; empty
// when only white space is left. Printable ASCII takes the short way.
std::string_view next_word(std::string_view s, size_t& pos) {
  const size_t n = s.size();
  while (pos < n) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c == ' ') {
      ++pos;
      continue;
    }
    if (c > ' ' && c < 0x80) break;
    size_t len = space_at(s, pos);
    if (len == 0) break;
    pos += len;
  }
  size_t start = pos;
  while (pos < n) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c > ' ' && c < 0x80) {
      ++pos;
      continue;
    }
    if (space_at(s, pos) != 0) break;
    pos += char_length_at(s, pos);
  }
  return s.substr(start, pos - start);
}

std::string_view last_word(std::string_view s) {
  auto back = s.empty() ? 0 : static_cast<unsigned char>(s.back());
  if (back <= ' ' || back >= 0x80) s = text::trim_end(s);
  // Back over ASCII; a word with other characters is split from the front.
  size_t i = s.size();
  for (; i > 0; --i) {
    auto c = static_cast<unsigned char>(s[i - 1]);
    if (is_ascii_space_byte(c)) break;
    if (c >= 0x80) {
      std::string_view last;
      for (size_t pos = 0; pos < s.size();) {
        auto word = next_word(s, pos);
        if (!word.empty()) last = word;
      }
      return last;
    }
  }
  return s.substr(i);
}

// A plain scan: markers and lines are short, and the library's search pays
// a call for every space of the line.
size_t find_marker(std::string_view s, std::string_view marker) {
  if (marker.size() > s.size()) return std::string_view::npos;
  const char* p = s.data();
  const char* m = marker.data();
  for (size_t i = 0, last = s.size() - marker.size(); i <= last; ++i) {
    if (p[i] != m[0]) continue;
    size_t k = 1;
    while (k < marker.size() && p[i + k] == m[k]) ++k;
    if (k == marker.size()) return i;
  }
  return std::string_view::npos;
}

// A floating-point number, a sign, fraction and exponent allowed. Plain
// decimals of up to 15 digits, which is what yt-dlp prints, are read
// directly: both the digits and the power of ten are exact in a double, so
// their quotient is the correctly rounded value, the same as the general
// reader gives.
std::optional<double> read_f64(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  uint64_t mantissa = 0;
  int digits = 0;
  int fraction = -1;  // digits after the point, once there is one
  bool plain = !s.empty() && s.size() <= 16;
  for (size_t i = 0; plain && i < s.size(); ++i) {
    char c = s[i];
    if (text::is_ascii_digit(c)) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      plain = false;
    }
  }
  if (plain && digits > 0 && digits <= 15) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    return static_cast<double>(mantissa) / kPowers[fraction > 0 ? fraction : 0];
  }
  return text::parse_f64(s);
}

// Trims white space; a text that starts and ends in printable ASCII is
// returned at once.
std::string_view trim_fast(std::string_view s) {
  auto printable = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > ' ' && u < 0x80;
  };
  if (!s.empty() && printable(s.front()) && printable(s.back())) return s;
  return text::trim(s);
}

// An optional "+" and decimal digits, within 64 bits.
std::optional<uint64_t> read_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), text::is_ascii_digit)) return std::nullopt;
  return text::parse_u64(s);
}

// Where the first " of ", " at " and "ETA " of a progress line stand, found
// in one pass.
struct ProgressMarkers {
  size_t of = std::string_view::npos;
  size_t at = std::string_view::npos;
  size_t eta = std::string_view::npos;
};

ProgressMarkers find_progress_markers(std::string_view t) {
  constexpr size_t npos = std::string_view::npos;
  ProgressMarkers m;
  for (size_t i = 0; i + 4 <= t.size(); ++i) {
    if (t[i + 3] != ' ') continue;  // every marker ends in a space
    auto four = t.substr(i, 4);
    if (four == " of ") {
      if (m.of == npos) m.of = i;
    } else if (four == " at ") {
      if (m.at == npos) m.at = i;
    } else if (four == "ETA ") {
      if (m.eta == npos) m.eta = i;
    } else {
      continue;
    }
    if (m.of != npos && m.at != npos && m.eta != npos) break;
  }
  return m;
}

// The first word of the piece after the `marker` found at `at`, the piece
// ending at the next `marker` or the end; none without a marker.
std::optional<std::string_view> word_after(std::string_view s, size_t at, std::string_view marker) {
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = s.substr(at + marker.size());
  size_t end = 0;
  auto word = next_word(rest, end);
  // A next marker that starts before the word's end cuts the piece short. A
  // word holds no space, so for "ETA " that is the word's last three letters
  // and the space after it. For " of " and " at " it would be the word itself
  // ("of", "at"), which reads as nothing either way.
  if (marker == "ETA " && word.ends_with("ETA") && rest.substr(end).starts_with(' '))
    return word.substr(0, word.size() - 3);
  return word;
}

// A size word without white space around it.
std::optional<uint64_t> size_from_word(std::string_view s) {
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
  size_t start = 0;
  for (size_t i = 0; i <= word.size(); ++i) {
    if (i < word.size() && word[i] != ':') continue;
    if (auto v = read_u64(word.substr(start, i - start))) {
      if (count == 3) return std::nullopt;
      parts[count++] = *v;
    }
    start = i + 1;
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

std::optional<uint32_t> hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<std::string> decode_printed_path(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto unit = hex4(s, i + 1);
        if (!unit) return std::nullopt;
        i += 4;
        char32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          auto low = (i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') ? hex4(s, i + 3)
                                                                               : std::nullopt;
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          } else {
            return std::nullopt;
          }
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
          // Python's stand-in for a byte of a name that is not UTF-8.
          out.push_back(static_cast<char>(cp - 0xDC00));
          break;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::nullopt;
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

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
  return size_from_word(trim_fast(text));
}

std::optional<ParsedLine> parse_download_progress(std::string_view t) {
  size_t percent_at = t.find('%');
  if (percent_at == std::string_view::npos ||
      (!t.starts_with("[download]") && find_marker(t, "[download]") == std::string_view::npos))
    return std::nullopt;
  auto percent = read_f64(last_word(t.substr(0, percent_at)));
  if (!percent || !std::isfinite(*percent)) return std::nullopt;

  ParsedLine p;
  p.percent = percent;
  auto markers = find_progress_markers(t);
  if (auto word = word_after(t, markers.of, " of ")) {
    while (!word->empty() && word->front() == '~') word->remove_prefix(1);
    p.total_bytes = size_from_word(*word);
  }
  if (auto word = word_after(t, markers.at, " at ")) {
    if (!word->empty() && !text::iequals_ascii(*word, "unknown")) {
      auto size = size_from_word(word->substr(0, word->find("/s")));
      if (size) p.speed = static_cast<double>(*size);
    }
  }
  if (auto word = word_after(t, markers.eta, "ETA ")) {
    if (!text::iequals_ascii(*word, "unknown")) p.eta = parse_eta(*word);
  }
  if (p.total_bytes)
    p.downloaded_bytes = count_from_f64(static_cast<double>(*p.total_bytes) * (*percent / 100.0));
  return p;
}

std::optional<ParsedLine> parse_ytdlp_line(std::string_view line) {
  auto t = trim_fast(line);
  if (t.empty()) return std::nullopt;

  constexpr auto kDownload = "[download] "sv;
  constexpr auto kDestination = "[download] Destination: "sv;
  constexpr auto kAlready = " has already been downloaded"sv;
  if (t.starts_with(kDownload) && !t.starts_with(kDestination)) {
    if (size_t at = t.find(kAlready); at != std::string_view::npos) {
      ParsedLine p;
      p.percent = 100.0;
      p.already_downloaded = true;
      if (t.substr(at).size() == kAlready.size())
        p.file_path = std::string(text::trim(t.substr(kDownload.size(), at - kDownload.size())));
      return p;
    }
    if (t.ends_with(" has already been recorded in the archive")) {
      ParsedLine p;
      p.already_downloaded = true;
      p.in_archive = true;
      return p;
    }
  }
  constexpr auto kInfo = "[info] "sv;
  constexpr auto kFormats = " format(s): "sv;
  if (t.starts_with(kInfo)) {
    if (size_t at = t.find(kFormats);
        at != std::string_view::npos &&
        t.substr(0, at).find(": Downloading ") != std::string_view::npos) {
      auto chosen = text::trim(t.substr(at + kFormats.size()));
      if (!chosen.empty()) {
        ParsedLine p;
        p.streams = static_cast<uint32_t>(std::count(chosen.begin(), chosen.end(), '+') + 1);
        return p;
      }
    }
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
    if (path.starts_with('"')) {
      // The JSON form, which no character of a folder name can cut.
      auto decoded = decode_printed_path(path);
      if (!decoded) return std::nullopt;
      p.file_path = std::move(*decoded);
    } else {
      p.file_path = std::string(path);
    }
    p.printed_file = true;
    return p;
  }
  constexpr auto kCodecs = "CODECS::"sv;
  if (t.starts_with(kCodecs)) {
    // "CODECS::{vcodec},{acodec}"; yt-dlp writes "none" for a stream the
    // video does not have and "NA" for one it does not know.
    ParsedLine p;
    p.printed_codecs = true;
    p.without_sound = t.ends_with(",none");
    return p;
  }
  constexpr auto kMove = "[MoveFiles] Moving file \""sv;
  if (t.starts_with(kMove) && t.ends_with('"')) {
    // A folder with a line feed in its name cuts this line: then it has no
    // closing quote and names nothing.
    auto rest = t.substr(kMove.size(), t.size() - kMove.size() - 1);
    if (size_t to = rest.rfind("\" to \""sv); to != std::string_view::npos) {
      ParsedLine p;
      p.file_path = std::string(rest.substr(to + 6));
      p.post_processing = true;
      return p;
    }
  }
  for (auto marker : {"[VideoConvertor] "sv, "[VideoRemuxer] "sv}) {
    if (!t.starts_with(marker)) continue;
    if (size_t at = t.rfind("; Destination: "sv); at != std::string_view::npos) {
      ParsedLine p;
      p.file_path = std::string(text::trim(t.substr(at + 15)));
      p.post_processing = true;
      return p;
    }
  }
  if (t.starts_with("POST::") ||
      starts_with_any(t, {"[ExtractAudio]", "[EmbedThumbnail]", "[Metadata]", "[Fixup",
                          "[EmbedSubtitle]", "[ModifyChapters]", "[MoveFiles]",
                          "[ThumbnailsConvertor]", "[VideoRemuxer]", "[VideoConvertor]"})) {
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

AttemptRunState new_attempt_run_state(std::string_view format, SteadyTime start,
                                      std::string_view temp_dir) {
  AttemptRunState state;
  state.progress.audio_only = format == "mp3";
  state.last_progress_event = start - 250ms;
  if (!temp_dir.empty()) {
    state.temp_prefix = std::string(temp_dir);
    if (!state.temp_prefix.ends_with('/')) state.temp_prefix.push_back('/');
  }
  return state;
}

namespace {

// Files yt-dlp fetches beside the media (subtitles, chapters, images); their
// percentages are no part of the download's progress.
bool is_side_file(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  auto ext = path.substr(dot + 1);
  for (std::string_view side : {"vtt", "srt", "ass", "ssa", "lrc", "ttml", "dfxp", "sbv", "srv1",
                                "srv2", "srv3", "json3", "json", "jpg", "jpeg", "png", "webp"})
    if (text::iequals_ascii(ext, side)) return true;
  return false;
}

}  // namespace

// A run names a handful of files; a flood of lines cannot grow the list
// without bound.
constexpr size_t kMaxNamedFiles = 4096;

LineUpdate handle_download_line(AttemptRunState& state, DownloadJob& job, std::string_view line,
                                SteadyTime now) {
  state.output_tail.push(line);
  auto parsed = parse_ytdlp_line(line);
  if (!parsed) return {};
  const ParsedLine& p = *parsed;
  ProgressMapping& m = state.progress;
  constexpr uint32_t kMaxPass = std::numeric_limits<uint32_t>::max();

  // A stream kept in the temporary folder from an earlier attempt counts as
  // a finished stream; only the final file means the download is done.
  const bool kept_stream = p.already_downloaded && p.file_path && !state.temp_prefix.empty() &&
                           p.file_path->starts_with(state.temp_prefix);
  if (p.already_downloaded && !kept_stream) {
    state.already_downloaded = true;
    if (p.file_path) state.existing_file = *p.file_path;
    if (p.in_archive) state.in_archive = true;
  }
  // What yt-dlp says it writes; a file it found already there is not among it.
  if (p.new_destination && p.destination && state.named_files.size() < kMaxNamedFiles)
    state.named_files.push_back(*p.destination);
  if (p.file_path && !p.already_downloaded && state.named_files.size() < kMaxNamedFiles &&
      (state.named_files.empty() || state.named_files.back() != *p.file_path))
    state.named_files.push_back(*p.file_path);
  if (p.streams > 0) m.single_stream = p.streams == 1;
  if (p.new_destination) {
    state.side_stream = p.destination && is_side_file(*p.destination);
    if (!state.side_stream) {
      if (m.overall > 1 && m.pass < kMaxPass) ++m.pass;
      m.last_percent = 0;
    }
  }
  if (state.side_stream && p.percent && !p.post_processing && !p.new_destination) {
    // A subtitle's bytes say nothing of the video's.
    LineUpdate update;
    update.parsed = true;
    return update;
  }
  const bool acceptable = p.file_path && !kept_stream &&
                          is_acceptable_output(*p.file_path, job.format) &&
                          !is_intermediate_file(*p.file_path);
  if (acceptable) job.outputPath = *p.file_path;
  if (acceptable && p.printed_file) state.reported_file = *p.file_path;

  // What yt-dlp reports of its choice or of the file it wrote says nothing
  // of how far it is: the card stays as it is.
  if (p.printed_codecs) state.without_sound = p.without_sound;
  if (p.printed_file || p.streams > 0 || p.printed_codecs) {
    LineUpdate update;
    update.parsed = true;
    return update;
  }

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
      double v =
          (m.audio_only || m.single_stream) ? t * 0.92 : (m.pass >= 1 ? t * 0.46 + 46 : t * 0.46);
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
  // A new stream's first line always goes out (it carries the file name),
  // and so does post-processing; neither holds back the progress line that
  // follows it.
  const bool forced = p.post_processing || p.new_destination;
  if (forced || now - state.last_progress_event >= kProgressEventInterval) {
    if (!forced) state.last_progress_event = now;
    update.event =
        DownloadProgressPayload{job.id,         job.status, job.progress, job.downloadedBytes,
                                job.totalBytes, job.speed,  job.eta,      p.destination};
  }
  return update;
}

std::string ytdlp_error_lines(std::string_view text) {
  std::string errors, others;
  for (std::string_view line : text::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = text::trim(line);
    if (t.empty()) continue;
    std::string& to = t.starts_with("ERROR:") ? errors : others;
    if (&to == &others && (t.starts_with("WARNING:") || t.starts_with('[') ||
                           t.starts_with("FILE::") || t.starts_with("Deleting original file ")))
      continue;
    if (!to.empty()) to.push_back('\n');
    to.append(t);
  }
  return errors.empty() ? others : errors;
}

}  // namespace halvexa
