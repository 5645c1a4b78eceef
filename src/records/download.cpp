#include "records/download.hpp"

namespace halvexa {

std::string serialize_download_job(const DownloadJob& job) {
  return json::to_json(job);
}

std::string serialize_download_jobs(const std::vector<DownloadJob>& jobs) {
  return json::to_json(jobs);
}

Result<ProgressJson> parse_progress_json(std::string_view text) {
  return json::from_text<ProgressJson>(text);
}

}  // namespace halvexa
