/*
 * Fills unset environment variables from .env files. env_file_candidates lists the paths,
 * parse_env_text turns text into pairs without touching the environment, and load_env_files joins
 * the two through the EnvAccess callbacks. With the process environment behind them, loading
 * belongs before other threads start, since setenv must not run beside getenv.
 */
#include "app/env_files.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace halvexa {

namespace {

// The carriage return counts as space so that a CRLF line end does not stay in the value.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool valid_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool development_env_files() {
#if defined(HALVEXA_DEV_ENV_FILES) && HALVEXA_DEV_ENV_FILES
  return true;
#else
  return false;
#endif
}

std::vector<std::filesystem::path> env_file_candidates(
    const std::optional<std::filesystem::path>& exe_dir, bool development) {
  std::vector<std::filesystem::path> out;
  if (development) {
    out.emplace_back(".env");
    out.emplace_back("../.env");
  }
  if (exe_dir && !exe_dir->empty()) out.push_back(*exe_dir / ".env");
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    // On a last line without a newline nl is npos, and substr then takes all that is left.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

    // The environment cannot hold a NUL; such a line would be cut short.
    if (line.find('\0') != std::string_view::npos) continue;
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // "export" and one separator make 7 characters; trim removes further blanks. A line "export=1"
    // has no separator and sets a variable named export.
    if (line.starts_with("export ") || line.starts_with("export\t")) line = trim(line.substr(7));
    // The first "=" splits, so A=b=c gives A the value b=c.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (!valid_name(name)) continue;
    // The size test keeps a lone quote from serving as both ends. Text inside the quotes stays as
    // it is, outer spaces included.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

EnvAccess process_env_access() {
  EnvAccess env;
  // A variable set to an empty value counts as set, so no file fills it.
  env.is_set = [](const std::string& name) { return std::getenv(name.c_str()) != nullptr; };
  env.set = [](const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 0);
  };
  return env;
}

std::size_t load_env_files(const std::vector<std::filesystem::path>& candidates,
                           const EnvAccess& env) {
  std::size_t set = 0;
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [name, value] : parse_env_text(text)) {
      // Asked anew for each pair, so a variable set by the previous line is already seen here.
      if (env.is_set(name)) continue;
      env.set(name, value);
      ++set;
    }
  }
  return set;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // Linux keeps this link to the running binary, so the result does not depend on the working
  // folder or on how the program was called.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace halvexa
