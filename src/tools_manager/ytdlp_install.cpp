#include "tools_manager/ytdlp_install.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/fs.hpp"

namespace halvexa {

namespace fsys = std::filesystem;

namespace {

constexpr std::string_view kShortDownload = "The yt-dlp download did not complete successfully.";

}  // namespace

Status install_ytdlp_binary(const fsys::path& target, std::string_view bytes) {
  if (bytes.size() < kMinYtdlpBinarySize) return AppError::message(std::string(kShortDownload));
  auto fresh = target;
  fresh += ".new";
  auto backup = target;
  backup += ".bak";

  // No failure leaves a partial ".new" behind.
  auto fail = [&](int e) -> Status {
    ::unlink(fresh.c_str());
    return AppError::io_code(e);
  };
  // Written whole and synced (the folder too) before anything is renamed.
  if (auto st = fs::atomic_write_file(fresh, bytes, 0755); !st) return st;
  // The umask may have removed bits.
  std::error_code ec;
  fsys::permissions(fresh, fsys::perms(0755), fsys::perm_options::replace, ec);
  if (ec) return fail(ec.value());

  bool had_target = fsys::exists(target, ec) && !ec;
  if (had_target && ::rename(target.c_str(), backup.c_str()) != 0) return fail(errno);
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    int e = errno;
    // Only the backup made just now is put back, never a stale one.
    if (had_target) ::rename(backup.c_str(), target.c_str());
    return fail(e);
  }
  ::unlink(backup.c_str());
  // The renames themselves survive a power cut only once the folder is synced.
  fs::sync_dir(target.parent_path());
  return {};
}

}  // namespace halvexa
