#pragma once
// The `.env` files read at start: KEY=VALUE lines that fill environment
// variables not already set, such as YT_DLP_PATH for a tool of one's own.
//
// A released program reads only the `.env` beside its executable. The
// working folder and its parent are read only by a development build: a
// desktop program's working folder is not the user's choice, and a `.env`
// there could name any program as yt-dlp.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvexa {

// True in a build configured with HALVEXA_DEV_ENV_FILES.
bool development_env_files();

// The files in the order they are read: ".env" and "../.env" (development
// builds only), then `.env` in `exe_dir` when that is known.
std::vector<std::filesystem::path> env_file_candidates(
    const std::optional<std::filesystem::path>& exe_dir, bool development);

// The KEY=VALUE pairs of one file's text, in file order. Blank lines and
// lines starting with '#' are skipped, an "export " prefix is dropped, a
// value in matching single or double quotes loses them; lines without a
// valid name (letters, digits, '_', not starting with a digit) or holding a
// NUL are skipped.
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);

struct EnvAccess {
  std::function<bool(const std::string& name)> is_set;
  std::function<void(const std::string& name, const std::string& value)> set;
};
// The process environment (getenv / setenv without replacing).
EnvAccess process_env_access();

// Reads every candidate that exists and sets each variable that is not set
// yet, so a variable set before start is never replaced, an earlier file
// wins over a later one and the first line of a name wins within a file.
// Missing or unreadable files are skipped without a message. Returns how
// many variables were set.
std::size_t load_env_files(const std::vector<std::filesystem::path>& candidates,
                           const EnvAccess& env);

// The folder of the running program; nothing when it cannot be found.
std::optional<std::filesystem::path> executable_dir();

}  // namespace halvexa
