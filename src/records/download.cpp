#include "records/download.hpp"

#include <array>
#include <charconv>
#include <cstring>

namespace halvexa {

namespace {

// One value of a job's text, after its key (the comma before it and the
// colon included): a string to quote, or a number or null as it stands.
struct Piece {
  std::string_view key;
  std::string_view text;
  bool quoted;
};

// The job's fields in the record's order, with a buffer for its numbers.
struct JobPieces {
  static constexpr size_t kCount = 22;
  std::array<Piece, kCount> pieces;
  std::array<char, 24> numbers[3];
  std::string doubles[3];
  size_t count = 0;

  void text(std::string_view key, std::string_view value) { pieces[count++] = {key, value, true}; }
  void maybe_text(std::string_view key, const std::optional<std::string>& value) {
    if (value)
      text(key, *value);
    else
      pieces[count++] = {key, "null", false};
  }
  void number(std::string_view key, std::optional<double> value, size_t slot) {
    if (!value) {
      pieces[count++] = {key, "null", false};
      return;
    }
    doubles[slot] = json::format_double(*value);
    pieces[count++] = {key, doubles[slot], false};
  }
  void number(std::string_view key, std::optional<uint64_t> value, size_t slot) {
    if (!value) {
      pieces[count++] = {key, "null", false};
      return;
    }
    char* first = numbers[slot].data();
    auto r = std::to_chars(first, first + numbers[slot].size(), *value);
    pieces[count++] = {key, std::string_view(first, static_cast<size_t>(r.ptr - first)), false};
  }
};

// Copies a short text with a few fixed-size moves instead of a call: a job
// is some forty short pieces.
inline char* copy_short(char* to, std::string_view text) {
  const char* from = text.data();
  const size_t n = text.size();
  if (n >= 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

}  // namespace

// Written by hand, field by field in the record's order: get_queue writes
// thousands of jobs per answer, and the record writer's general way costs
// several times this. When no text of the job needs escaping (links, ids
// and most titles) its exact length is known first and the job is copied in
// at once; otherwise each text goes the escaping way. The records test holds
// both to the record writer's text.
void append_download_job(std::string& out, const DownloadJob& job) {
  JobPieces p;
  p.text("{\"id\":", job.id);
  p.text(",\"videoId\":", job.videoId);
  p.text(",\"url\":", job.url);
  p.text(",\"title\":", job.title);
  p.maybe_text(",\"thumbnail\":", job.thumbnail);
  p.number(",\"duration\":", job.duration, 0);
  p.maybe_text(",\"uploader\":", job.uploader);
  p.text(",\"quality\":", job.quality);
  p.text(",\"format\":", job.format);
  p.text(",\"status\":", json::enum_name(job.status));
  p.number(",\"progress\":", std::optional<double>(job.progress), 1);
  p.number(",\"speed\":", job.speed, 2);
  p.number(",\"eta\":", job.eta, 0);
  p.number(",\"downloadedBytes\":", std::optional<uint64_t>(job.downloadedBytes), 1);
  p.number(",\"totalBytes\":", job.totalBytes, 2);
  p.maybe_text(",\"outputPath\":", job.outputPath);
  p.maybe_text(",\"outputDir\":", job.outputDir);
  p.maybe_text(",\"error\":", job.error);
  p.maybe_text(",\"technicalDetails\":", job.technicalDetails);
  p.maybe_text(",\"startedAt\":", job.startedAt);
  p.maybe_text(",\"completedAt\":", job.completedAt);
  p.maybe_text(",\"audioLanguage\":", job.audioLanguage);

  size_t length = 1;  // the closing brace
  bool plain = true;
  for (size_t i = 0; i < p.count; ++i) {
    const Piece& piece = p.pieces[i];
    length += piece.key.size() + piece.text.size();
    if (piece.quoted) {
      length += 2;
      plain = plain && json::plain_prefix(piece.text) == piece.text.size();
    }
  }
  if (!plain) {
    for (size_t i = 0; i < p.count; ++i) {
      const Piece& piece = p.pieces[i];
      out += piece.key;
      if (piece.quoted)
        json::append_escaped(out, piece.text);
      else
        out += piece.text;
    }
    out += '}';
    return;
  }
  const size_t at = out.size();
  out.resize(at + length);
  char* w = out.data() + at;
  for (size_t i = 0; i < p.count; ++i) {
    const Piece& piece = p.pieces[i];
    w = copy_short(w, piece.key);
    if (piece.quoted) *w++ = '"';
    w = copy_short(w, piece.text);
    if (piece.quoted) *w++ = '"';
  }
  *w = '}';
}

std::string serialize_download_job(const DownloadJob& job) {
  std::string out;
  append_download_job(out, job);
  return out;
}

std::string serialize_download_jobs(const std::vector<DownloadJob>& jobs) {
  std::string out = "[";
  for (const auto& job : jobs) {
    if (out.size() > 1) out += ',';
    append_download_job(out, job);
  }
  out += ']';
  return out;
}

Result<ProgressJson> parse_progress_json(std::string_view text) {
  return json::from_text<ProgressJson>(text);
}

}  // namespace halvexa
