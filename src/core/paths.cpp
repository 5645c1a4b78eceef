/*
 * Turns environment lookups into per-user folder paths without creating or checking any folder.
 * Callers pass an Env, and each path is computed afresh from it, with no state kept between calls.
 * Config and data folders come from an absolute XDG variable or else from a fallback under the
 * home folder, and the application's own folders add its identifier to those. The download folder
 * instead comes from parsing user-dirs.dirs in the config folder, with Downloads under the home
 * folder as the last resort.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace halvexa {

namespace {

// The home folder from the user database, for a process started without HOME.
std::optional<std::string> passwd_home() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A user without an entry gives a zero return with `found` still null, so both are checked.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir)
    return std::nullopt;
  // pw_dir points into `buf`, so the text is copied out before the buffer goes away.
  return std::string(pw.pw_dir);
}

}  // namespace

Env process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a NUL, which getenv requires, hence the temporary string.
    const char* v = std::getenv(std::string(name).c_str());
    if (v) return std::string(v);
    // Reached only when HOME is unset; a HOME set to empty is returned as it is, and home_dir then
    // refuses it.
    if (name == "HOME") return passwd_home();
    return std::nullopt;
  };
}

Env env_from_map(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

Result<std::filesystem::path> home_dir(const Env& env) {
  auto home = env("HOME");
  if (home && !home->empty() && (*home)[0] == '/') return std::filesystem::path(*home);
  return AppError::message("No home directory was found.");
}

namespace {

// HOME is looked up only for the fallback, so an absolute variable works without one. With
// HOME=/home/u, XDG_CONFIG_HOME=conf is relative and gives /home/u/.config.
Result<std::filesystem::path> xdg_base(const Env& env, std::string_view var,
                                       std::string_view fallback) {
  auto v = env(var);
  if (v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
  auto home = home_dir(env);
  if (!home) return home;
  return *home / std::filesystem::path(std::string(fallback));
}

}  // namespace

Result<std::filesystem::path> xdg_config_home(const Env& env) {
  return xdg_base(env, "XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> xdg_data_home(const Env& env) {
  return xdg_base(env, "XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> app_config_dir(const Env& env) {
  auto base = xdg_config_home(env);
  if (!base) return base;
  return *base / std::string(kAppIdentifier);
}

Result<std::filesystem::path> app_data_dir(const Env& env) {
  auto base = xdg_data_home(env);
  if (!base) return base;
  return *base / std::string(kAppIdentifier);
}

Result<std::filesystem::path> app_local_data_dir(const Env& env) {
  return app_data_dir(env);
}

namespace {

// The value of one `NAME="..."` line of user-dirs.dirs: shell double-quote
// rules, where a backslash takes the next character literally.
std::optional<std::string> user_dirs_value(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '"') {
      // Only blanks may follow the closing quote; other text voids the whole value.
      if (!text::trim_ascii(quoted.substr(i + 1)).empty()) return std::nullopt;
      return out;
    }
    if (c == '\\' && i + 1 < quoted.size()) c = quoted[++i];
    out += c;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::filesystem::path> xdg_download_dir(const Env& env) {
  auto config = xdg_config_home(env);
  // Needed even when XDG_CONFIG_HOME is set, both to expand $HOME and to recognise the home folder
  // below.
  auto home = home_dir(env);
  if (!config || !home) return std::nullopt;
  auto content = fs::read_file(*config / "user-dirs.dirs");
  if (!content) return std::nullopt;
  // Like the shell that sources this file, a later line wins.
  std::optional<std::filesystem::path> found;
  for (auto raw : text::lines(*content)) {
    auto line = text::trim_ascii(raw);
    if (line.empty() || line[0] == '#') continue;
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (line.substr(0, key.size()) != key) continue;
    auto value = user_dirs_value(line.substr(key.size()));
    if (!value) continue;
    std::string path;
    // The name must end after $HOME: "$HOME/Dl" becomes /home/u/Dl, while "$HOMEX/Dl" is skipped
    // and leaves an earlier match standing.
    if (value->substr(0, 5) == "$HOME" && (value->size() == 5 || (*value)[5] == '/')) {
      path = home->native() + value->substr(5);
    } else if (!value->empty() && (*value)[0] == '/') {
      path = *value;
    } else {
      continue;
    }
    // "$HOME/" alone means the folder is switched off: the home folder itself
    // is not a download folder.
    std::filesystem::path p(path);
    // Appending an empty part gives both sides a trailing slash, so /home/u and /home/u/ compare
    // equal.
    if ((p.lexically_normal() / "") == (home->lexically_normal() / "")) {
      found.reset();
      continue;
    }
    found = p;
  }
  return found;
}

Result<std::filesystem::path> user_download_dir(const Env& env) {
  if (auto xdg = xdg_download_dir(env)) return *xdg;
  auto home = home_dir(env);
  if (!home) return home;
  return *home / "Downloads";
}

}  // namespace halvexa
