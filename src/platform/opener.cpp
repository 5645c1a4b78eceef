#include "opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace halvexa::platform {

namespace {

gboolean reap_ended(gint pidfd, GIOCondition, gpointer) {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
  }
  ::close(pidfd);
  return G_SOURCE_REMOVE;
}

// This program is a child subreaper, so a launched program that GLib would
// hand to init (its double fork) ends up a child of this program, and a
// zombie once it ends. So launches are not double-forked: the launched
// program is a direct child, reaped when it ends. Its pidfd turns readable
// at its end, also when that came before this watch, which a child watch
// can miss.
void reap_when_done(GDesktopAppInfo*, GPid pid, gpointer) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    g_unix_fd_add(pidfd, G_IO_IN, reap_ended, nullptr);
    return;
  }
  g_child_watch_add(
      pid, [](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
}

// The program the desktop opens the URI with: the scheme's handler, else
// the handler of the file's type.
GAppInfo* default_handler(const char* uri, GError** error) {
  if (char* scheme = g_uri_parse_scheme(uri)) {
    GAppInfo* app = scheme[0] != '\0' ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
    g_free(scheme);
    if (app) return app;
  }
  GFile* file = g_file_new_for_uri(uri);
  GAppInfo* app = g_file_query_default_handler(file, nullptr, error);
  g_object_unref(file);
  return app;
}

}  // namespace

std::optional<std::string> open_uri_with_desktop(std::string_view uri) {
  std::string text(uri);
  GError* error = nullptr;
  bool opened = false;
  if (GAppInfo* app = default_handler(text.c_str(), &error)) {
    GList uris{text.data(), nullptr, nullptr};
    if (G_IS_DESKTOP_APP_INFO(app)) {
      // A program the desktop starts over D-Bus is no child at all.
      opened = g_desktop_app_info_launch_uris_as_manager(
          G_DESKTOP_APP_INFO(app), &uris, nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
          nullptr, reap_when_done, nullptr, &error);
    } else {
      opened = g_app_info_launch_uris(app, &uris, nullptr, &error);
    }
    g_object_unref(app);
  }
  if (opened) return std::nullopt;
  std::string message = error && error->message ? error->message : "The file could not be opened.";
  if (error) g_error_free(error);
  return message;
}

}  // namespace halvexa::platform
