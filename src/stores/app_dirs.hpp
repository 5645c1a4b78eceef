#pragma once
// The application's per-user folders, created on demand, and the file names
// that the downloads keep in them.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/paths.hpp"

namespace halvexa {

// Each returns the folder after creating it with every missing parent. A
// folder that cannot be located is a Message error with the resolver's text;
// one that cannot be created is an Io error.
Result<std::filesystem::path> ensure_app_data_dir(const Env& env);
Result<std::filesystem::path> ensure_app_config_dir(const Env& env);
Result<std::filesystem::path> ensure_app_local_data_dir(const Env& env);

// The folder in which yt-dlp keeps unfinished downloads: `temp` in the local
// data folder, created when missing.
Result<std::filesystem::path> app_temp_dir(const Env& env);

// The ASCII letters and digits of a quality text, in order; "best" when none.
std::string archive_quality_key(std::string_view quality);

// The yt-dlp download-archive file for a format and quality, in the data
// folder (which is created; the file is not).
Result<std::filesystem::path> download_archive_path(const Env& env, std::string_view format,
                                                    std::string_view quality);

}  // namespace halvexa
