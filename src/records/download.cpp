#include "records/download.hpp"

#include <charconv>

namespace halvexa {

namespace {

// The pieces of a job's text. Keys are written with the comma before them
// and their colon; a value as the record writer writes it.
void put(std::string& out, std::string_view key_text, std::string_view value) {
  out += key_text;
  json::append_escaped(out, value);
}
void put_optional(std::string& out, std::string_view key_text,
                  const std::optional<std::string>& value) {
  out += key_text;
  if (value)
    json::append_escaped(out, *value);
  else
    out += "null";
}
void put_number(std::string& out, std::string_view key_text, double value) {
  out += key_text;
  out += json::format_double(value);
}
void put_number(std::string& out, std::string_view key_text, std::optional<double> value) {
  if (value) return put_number(out, key_text, *value);
  out += key_text;
  out += "null";
}
void put_number(std::string& out, std::string_view key_text, uint64_t value) {
  out += key_text;
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}
void put_number(std::string& out, std::string_view key_text, std::optional<uint64_t> value) {
  if (value) return put_number(out, key_text, *value);
  out += key_text;
  out += "null";
}

}  // namespace

// Written by hand, field by field in the record's order: get_queue writes
// thousands of jobs per answer, and the record writer's general way costs
// several times this. The records test holds it to the record writer's text.
void append_download_job(std::string& out, const DownloadJob& job) {
  put(out, "{\"id\":", job.id);
  put(out, ",\"videoId\":", job.videoId);
  put(out, ",\"url\":", job.url);
  put(out, ",\"title\":", job.title);
  put_optional(out, ",\"thumbnail\":", job.thumbnail);
  put_number(out, ",\"duration\":", job.duration);
  put_optional(out, ",\"uploader\":", job.uploader);
  put(out, ",\"quality\":", job.quality);
  put(out, ",\"format\":", job.format);
  put(out, ",\"status\":", json::enum_name(job.status));
  put_number(out, ",\"progress\":", job.progress);
  put_number(out, ",\"speed\":", job.speed);
  put_number(out, ",\"eta\":", job.eta);
  put_number(out, ",\"downloadedBytes\":", job.downloadedBytes);
  put_number(out, ",\"totalBytes\":", job.totalBytes);
  put_optional(out, ",\"outputPath\":", job.outputPath);
  put_optional(out, ",\"outputDir\":", job.outputDir);
  put_optional(out, ",\"error\":", job.error);
  put_optional(out, ",\"technicalDetails\":", job.technicalDetails);
  put_optional(out, ",\"startedAt\":", job.startedAt);
  put_optional(out, ",\"completedAt\":", job.completedAt);
  put_optional(out, ",\"audioLanguage\":", job.audioLanguage);
  out += '}';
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
