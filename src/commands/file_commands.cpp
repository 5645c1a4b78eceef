/*
 * Turns a path from the page, or the application's data folder, into a file URI and hands it to
 * the host's opener. Each command first settles what may be shown: the file itself, the folder
 * that holds it, or the nearest folder that still exists. The checks on the path come before
 * open_with, which does none of its own. Failures are answered as text, and a successful opening
 * answers null.
 */
#include "commands/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "core/paths.hpp"

namespace halvexa::commands {

namespace {

constexpr std::string_view kNoOpenerText = "Files cannot be opened on this desktop.";

// Lower case and without the dot, because is_launchable_file brings the extension into that form
// before it compares.
constexpr std::array<std::string_view, 34> kLaunchableExtensions = {
    "desktop",  "sh",  "bash", "zsh", "csh",     "ksh",        "fish", "command", "py",
    "pyw",      "pl",  "rb",   "php", "js",      "mjs",        "jar",  "run",     "bin",
    "appimage", "exe", "msi",  "bat", "cmd",     "com",        "ps1",  "vbs",     "wsf",
    "deb",      "rpm", "snap", "so",  "flatpak", "flatpakref", "lnk"};

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// stat follows symbolic links, so a link to a regular file counts as one; any stat failure reads
// as false.
bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without trailing separators, so that the parent of "/a/b/" is "/a".
std::filesystem::path without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return std::filesystem::path(std::string(text));
}

// The lexical parent; empty for a root, which has none.
std::filesystem::path parent_of(const std::filesystem::path& p) {
  // The root has no relative part and gives an empty path here, which is what ends a climb:
  // "/a/b", "/a", "/", then empty.
  if (!p.has_relative_path()) return {};
  return without_trailing_slashes(p.parent_path().native());
}

bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

std::string not_found(std::string_view path) {
  std::string out = "File not found: ";
  out += path;
  return out;
}

// The host's opener returns a value only on failure, and that text becomes the answer. A host
// without an opener gets a fixed message.
Answer open_with(const Call& call, const std::string& path) {
  if (!call.context.host.open_uri) return Answer::failure(std::string(kNoOpenerText));
  if (auto error = call.context.host.open_uri(file_uri(path))) return Answer::failure(*error);
  return Answer::null();
}

Answer open_file(const Call& call) {
  auto path = call.args.required<std::string>("path");
  if (!path) return Answer::from_error(path.error());
  const std::string& text = *path;
  // The checks below would read the path only up to a NUL, the opener all of it.
  if (text.empty() || text.front() != '/' || has_nul(text)) return Answer::failure(not_found(text));

  std::filesystem::path given = without_trailing_slashes(text);
  // Tests the text as given, trailing slash included: "/a/x.mp4/" fails stat even if x.mp4 is a
  // file, so it takes the climb below and shows "/a".
  if (is_regular(text)) {
    if (!is_launchable_file(text)) return open_with(call, text);
    // The folder is shown, never the program run.
    auto folder = parent_of(given);
    if (folder.empty()) return Answer::failure(not_found(text));
    return open_with(call, folder.native());
  }
  // Starts at the parent and climbs to the first existing folder: for "/a/b/gone.mp4" with b
  // missing too, "/a" is opened. The path "/" has no parent, so it ends as not found.
  std::filesystem::path candidate = parent_of(given);
  while (!candidate.empty() && !is_directory(candidate.native())) candidate = parent_of(candidate);
  if (candidate.empty()) return Answer::failure(not_found(text));
  return open_with(call, candidate.native());
}

Answer open_folder(const Call& call) {
  auto path = call.args.required<std::string>("path");
  if (!path) return Answer::from_error(path.error());
  const std::string& text = *path;
  if (text.empty() || text.front() != '/' || has_nul(text)) return Answer::failure(not_found(text));
  // A path that names a file shows the folder around it, so this branch needs no launchable check.
  if (is_regular(text)) {
    auto folder = parent_of(without_trailing_slashes(text));
    if (!folder.empty()) return open_with(call, folder.native());
  }
  // Only a folder goes to the opener: it reads "x.sh/" or "gone/../x.sh"
  // by their letters and would open the file they lead to.
  struct stat st {};
  // errno is read at once, before another call can change it.
  if (::stat(text.c_str(), &st) != 0) return Answer::failure(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return Answer::failure(os_error_text(ENOTDIR));
  return open_with(call, text);
}

Answer open_app_data_folder(const Call& call) {
  auto dir = app_data_dir(call.context.env);
  if (!dir) return Answer::failure(app_error_message(dir.error()));
  std::error_code ec;
  // An already existing folder is no error, so the same call serves the first use and later ones.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return Answer::failure(os_error_text(ec.value()));
  return open_with(call, dir->native());
}

}  // namespace

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + absolute_path.size());
  // Unsigned, so that bytes from 0x80 up shift to an index of 0 to 15; as a negative char they
  // would index outside kHex.
  for (unsigned char c : absolute_path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool is_launchable_file(const std::filesystem::path& path) {
  // Not by its mode: on drives without Unix modes (exFAT, NTFS) every file
  // has the execute bits, media included.
  if (!is_regular(path.native())) return false;

  // Holds the last dot and what follows: "a.tar.SH" gives ".SH", compared as "sh". A name such as
  // ".bashrc" has no extension and is judged by its bytes alone.
  std::string ext = path.extension().native();
  if (!ext.empty()) {
    ext.erase(0, 1);
    for (char& c : ext) c = ascii_lower(c);
    for (auto known : kLaunchableExtensions)
      if (ext == known) return true;
  }

  // O_NONBLOCK keeps the open from waiting if a pipe has replaced the file since the check above,
  // and O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char head[4] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // The count read guards each comparison, so a file shorter than a signature does not match it.
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  if (n == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
    return true;
  return false;
}

void add_file_commands(CommandTable& table) {
  table.add("open_file", open_file);
  table.add("open_folder", open_folder);
  table.add("open_app_data_folder", open_app_data_folder);
}

}  // namespace halvexa::commands
