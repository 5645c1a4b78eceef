#pragma once
// Per-user folders on the XDG layout, with the environment injected so that
// tests never touch the process environment.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "core/error.hpp"

namespace halvexa {

inline constexpr std::string_view kAppIdentifier = config::kIdentifier;

// Reads one environment variable; empty optional when unset.
using Env = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment. An unset HOME is taken from the user
// database, so a process started without one still finds its folders.
Env process_env();
// A fixed environment, for tests.
Env env_from_map(std::map<std::string, std::string> vars);

// $XDG_CONFIG_HOME or ~/.config, $XDG_DATA_HOME or ~/.local/share. Relative
// values are ignored, as the XDG rules require. Fails when HOME is unknown.
Result<std::filesystem::path> xdg_config_home(const Env& env);
Result<std::filesystem::path> xdg_data_home(const Env& env);
Result<std::filesystem::path> home_dir(const Env& env);

// The application's own folders.
Result<std::filesystem::path> app_config_dir(const Env& env);
Result<std::filesystem::path> app_data_dir(const Env& env);
Result<std::filesystem::path> app_local_data_dir(const Env& env);

// XDG_DOWNLOAD_DIR from user-dirs.dirs (with $HOME expanded), else nothing.
std::optional<std::filesystem::path> xdg_download_dir(const Env& env);
// The user's download folder: XDG_DOWNLOAD_DIR, else $HOME/Downloads. Fails
// only when HOME is unknown.
Result<std::filesystem::path> user_download_dir(const Env& env);

}  // namespace halvexa
