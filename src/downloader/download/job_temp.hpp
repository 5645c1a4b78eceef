#pragma once
// Each job keeps its unfinished files in a folder of its own, temp/<job id>
// in the local data folder: the same folder for every attempt of the job (so
// yt-dlp can continue a partial download), and one job's clean-up never
// touches another job's files.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/error.hpp"
#include "core/paths.hpp"

namespace halvexa {

// The job's folder, created with its parents. Refuses an id that is not a
// job id, so that no id can name a path outside the temporary folder.
Result<std::filesystem::path> job_temp_dir(const Env& env, std::string_view job_id);

// Whether the job's folder holds anything: a part an earlier attempt left,
// which yt-dlp continues. Creates nothing.
bool job_temp_has_files(const Env& env, std::string_view job_id);

// Removes the job's folder with everything in it. Never fails.
void remove_job_temp_dir(const Env& env, std::string_view job_id);

// Removes the folders of the temporary folder that are named like a job id
// and belong to none of `keep`. Never fails.
void remove_orphan_job_temp_dirs(const Env& env, const std::unordered_set<std::string>& keep);

}  // namespace halvexa
