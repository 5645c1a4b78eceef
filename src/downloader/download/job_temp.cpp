/*
 * Makes, probes and deletes per-job folders, each path being built from a job id only after the id
 * passes the UUID check. Creation reports its errors to the caller, while probing and removal go
 * through a lookup that yields no path on failure and then do nothing.
 */
#include "downloader/download/job_temp.hpp"

#include <optional>
#include <system_error>
#include <vector>

#include "core/uuid.hpp"
#include "stores/app_dirs.hpp"

namespace halvexa {

Result<std::filesystem::path> job_temp_dir(const Env& env, std::string_view job_id) {
  if (!is_uuid_text(std::string(job_id))) return AppError::io("invalid job id");
  auto base = app_temp_dir(env);
  if (!base) return std::move(base).error();
  auto dir = *base / std::string(job_id);
  std::error_code ec;
  // An existing folder is no error here, so a later attempt gets the same path back.
  std::filesystem::create_directories(dir, ec);
  if (ec) return AppError::io_code(ec.value());
  return dir;
}

namespace {

// The job's folder, found without being created (it may not be there).
std::optional<std::filesystem::path> job_temp_path(const Env& env, std::string_view job_id) {
  // An empty id would name temp itself, and remove_job_temp_dir would then delete every job's
  // folder.
  if (!is_uuid_text(std::string(job_id))) return std::nullopt;
  auto base = app_local_data_dir(env);
  if (!base) return std::nullopt;
  return *base / "temp" / std::string(job_id);
}

}  // namespace

bool job_temp_has_files(const Env& env, std::string_view job_id) {
  auto dir = job_temp_path(env, job_id);
  if (!dir) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec);
  // A missing folder sets ec and so counts as empty.
  return !ec && it != std::filesystem::directory_iterator();
}

void remove_job_temp_dir(const Env& env, std::string_view job_id) {
  auto dir = job_temp_path(env, job_id);
  if (!dir) return;
  std::error_code ec;
  std::filesystem::remove_all(*dir, ec);
}

void remove_orphan_job_temp_dirs(const Env& env, const std::unordered_set<std::string>& keep) {
  auto base = app_temp_dir(env);
  if (!base) return;
  std::error_code ec;
  // Paths are gathered first, so that nothing is deleted under the running iterator.
  std::vector<std::filesystem::path> doomed;
  std::filesystem::directory_iterator it(*base, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    std::error_code type_ec;
    // Names match `keep` by exact text, letter case included.
    if (is_uuid_text(name) && !keep.contains(name) && it->is_directory(type_ec))
      doomed.push_back(it->path());
  }
  for (const auto& p : doomed) std::filesystem::remove_all(p, ec);
}

}  // namespace halvexa
