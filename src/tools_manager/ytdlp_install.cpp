#include "tools_manager/ytdlp_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/fs.hpp"

namespace halvexa {

namespace fsys = std::filesystem;

namespace {

constexpr std::string_view kShortDownload = "The yt-dlp download did not complete successfully.";

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Status install_ytdlp_binary(const fsys::path& target, std::string_view bytes) {
  if (bytes.size() < kMinYtdlpBinarySize) return AppError::message(std::string(kShortDownload));
  if (target.has_parent_path()) {
    if (auto st = fs::create_dirs(target.parent_path()); !st) return st;
  }
  auto fresh = target;
  fresh += ".new";

  // No failure leaves a partial ".new" behind.
  auto fail = [&](int e) -> Status {
    ::unlink(fresh.c_str());
    return AppError::io_code(e);
  };
  // A ".new" left by a crash is written over.
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return fail(errno);
  // Runnable before it is in place, whatever the umask; written whole and
  // synced before the rename.
  if (::fchmod(fd, 0755) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(e);
  }
  if (::close(fd) != 0) return fail(errno);
  // One rename replaces the old file: at every moment the target is the old
  // yt-dlp or the new one, so a crash never leaves none.
  if (::rename(fresh.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename itself survives a power cut only once the folder is synced.
  fs::sync_dir(target.parent_path());
  return {};
}

}  // namespace halvexa
