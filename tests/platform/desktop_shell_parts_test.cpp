// The desktop shell's parts on a real display (run under a virtual one).

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app_window.hpp"
#include "core/host.hpp"
#include "core/process.hpp"
#include "desktop_shell.hpp"
#include "dialogs.hpp"
#include "main_thread.hpp"
#include "opener.hpp"

namespace halvexa::platform {
namespace {

// The desktop opener, with a handler of a scheme of its own that this test
// installs. Defined first: GLib reads the handlers' folders once.
class DesktopOpener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/halvexa-opener-XXXXXX";
    ASSERT_TRUE(g_mkdtemp(tmpl));
    root_ = tmpl;
    const std::string apps = root_ + "/data/applications";
    const std::string config = root_ + "/config";
    ASSERT_EQ(g_mkdir_with_parents(apps.c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir_with_parents(config.c_str(), 0700), 0);
    // The opened program ends at once (quick) or after a while (slow).
    for (const char* kind : {"quick", "slow"}) {
      const std::string name = std::string("halvexa-open-") + kind;
      const std::string entry =
          std::string("[Desktop Entry]\nType=Application\nName=") + name +
          "\nExec=" + (std::string(kind) == "quick" ? "true %u" : "sleep 30") +
          "\nMimeType=x-scheme-handler/" + name + ";\n";
      ASSERT_TRUE(g_file_set_contents((apps + "/" + name + ".desktop").c_str(), entry.c_str(), -1,
                                      nullptr));
    }
    const std::string list =
        "[Default Applications]\nx-scheme-handler/halvexa-open-quick=halvexa-open-quick.desktop\n"
        "x-scheme-handler/halvexa-open-slow=halvexa-open-slow.desktop\n";
    ASSERT_TRUE(
        g_file_set_contents((config + "/mimeapps.list").c_str(), list.c_str(), -1, nullptr));
    g_setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
    // As the program is, so that what a launch leaves comes back here.
    process::become_subreaper();
    // GLib keeps these folders for the whole process, and GTK writes into
    // them in later suites, so the folder goes when the process ends.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    });
  }
  static inline std::string root_;
};

// This process's children: all of them, those that are zombies, and those
// that run `name`.
struct Children {
  int zombies = 0;
  std::vector<pid_t> running;
  std::vector<pid_t> all;
};

Children children_of_this_process(const std::string& name) {
  Children out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    gchar* stat = nullptr;
    if (!g_file_get_contents((entry.path() / "stat").c_str(), &stat, nullptr, nullptr)) continue;
    std::string text(stat);
    g_free(stat);
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
      continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    const char state = text[close + 2];
    const long ppid = std::strtol(text.c_str() + close + 4, nullptr, 10);
    if (ppid != ::getpid()) continue;
    out.all.push_back(std::stoi(pid));
    if (state == 'Z')
      ++out.zombies;
    else if (comm == name)
      out.running.push_back(std::stoi(pid));
  }
  return out;
}

// Runs the main loop until `done` holds or ten seconds pass.
template <class Done>
bool iterate_until(Done done) {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
  return done();
}

TEST_F(DesktopOpener, ProgramsItOpenedAreReapedAndNoSweepEndsThem) {
  const auto before = children_of_this_process("");
  ASSERT_EQ(before.zombies, 0);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(open_uri_with_desktop("halvexa-open-quick:" + std::to_string(i)), std::nullopt);
  // No zombie at one look proves little while an opened program may still be
  // running: wait until every one of them has ended and is gone.
  EXPECT_TRUE(iterate_until([&] { return children_of_this_process("").all == before.all; }))
      << children_of_this_process("").zombies << " opened programs left as zombies, "
      << children_of_this_process("").all.size() - before.all.size() << " children more";

  // A program the opener started is no run of this program: the sweeps at
  // the end of a run and at the close leave it alone.
  ASSERT_EQ(open_uri_with_desktop("halvexa-open-slow:x"), std::nullopt);
  ASSERT_TRUE(iterate_until([] { return children_of_this_process("sleep").running.size() == 1; }));
  const pid_t opened = children_of_this_process("sleep").running[0];
  auto run = process::run({"/bin/sh", {"-c", "exit 0"}, {}, {}, {}}, {});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->leftovers_ended, 0u);
  EXPECT_EQ(process::end_all_leftovers(), 0u);
  EXPECT_EQ(children_of_this_process("sleep").running, std::vector<pid_t>{opened});
  ::kill(opened, SIGKILL);
  EXPECT_TRUE(iterate_until([] {
    auto now = children_of_this_process("sleep");
    return now.running.empty() && now.zombies == 0;
  })) << "reaped once it ended";

  EXPECT_EQ(open_uri_with_desktop("halvexa-open-none:x").has_value(), true)
      << "a scheme without a handler is an error";
}

// The window gives up a page whose process keeps ending, however slowly each
// start and end comes, as long as each follows the one before closely.
TEST(PageEnds, EndsInARowCountFromTheOneBefore) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> apart;  // from the end before; the first from the start
    std::vector<bool> given_up;
  };
  const Case cases[] = {
      {"quick ends", {0s, 1s, 1s, 1s, 1s}, {false, false, false, true, true}},
      {"slow ends, each within the bound", {0s, 20s, 20s, 20s}, {false, false, false, true}},
      {"ends far apart never add up",
       {0s, 31s, 31s, 31s, 31s},
       {false, false, false, false, false}},
      {"a page that lived a while starts the count again",
       {0s, 1s, 1s, 40s, 1s, 1s, 1s},
       {false, false, false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    PageEnds ends;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    for (std::size_t i = 0; i < c.apart.size(); ++i) {
      now += c.apart[i];
      EXPECT_EQ(ends.too_many(now), c.given_up[i]) << c.what << ", end " << i + 1;
    }
  }
}

class DesktopShellParts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    mark_main_thread();
  }
};

std::optional<std::string> read_from_another_thread(Host& host) {
  return std::async(std::launch::async, [&] { return host.read_clipboard_text(); }).get();
}

// The clipboard is read by queueing on the main loop, never on the reader's
// thread: before the loop runs and after it has ended, the reader gets
// nothing; while it runs, the text.
TEST_F(DesktopShellParts, ClipboardIsReadOnlyThroughTheRunningMainLoop) {
  DesktopShell shell({"halvexa"});
  Host host;
  shell.fill(host);
  // Owned by this process, so GTK would answer at once on whatever thread
  // asked.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "https://example.com/a", -1);

  EXPECT_EQ(read_from_another_thread(host), std::nullopt) << "read before the loop runs";

  std::optional<std::string> during;
  std::thread reader;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* args = static_cast<std::pair<Host*, std::optional<std::string>*>*>(data);
        // Quits the loop once the reader has its answer.
        std::thread([host = args->first, answer = args->second] {
          *answer = host->read_clipboard_text();
          run_on_main([] { gtk_main_quit(); });
        }).detach();
        return G_SOURCE_REMOVE;
      },
      new std::pair<Host*, std::optional<std::string>*>(&host, &during),
      [](gpointer data) {
        delete static_cast<std::pair<Host*, std::optional<std::string>*>*>(data);
      });
  run_main_loop();
  EXPECT_EQ(during, std::optional<std::string>("https://example.com/a"));

  EXPECT_EQ(read_from_another_thread(host), std::nullopt) << "read after the loop ended";
}

// xclip as the clipboard's owner, serving `text` from a file of its own until
// another program takes the clipboard; the child's end kills it otherwise.
struct XclipOwner {
  explicit XclipOwner(const std::string& text)
      : file((std::filesystem::temp_directory_path() / "halvexa-clip-XXXXXX").string()),
        child(AppError::io_code(EINVAL)) {
    int fd = g_mkstemp(file.data());
    if (fd < 0) return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) return;
    process::Command xclip;
    xclip.program = "/usr/bin/xclip";
    xclip.args = {"-quiet", "-selection", "clipboard", "-i", file};
    child = process::Child::spawn(xclip);
  }
  ~XclipOwner() { g_unlink(file.c_str()); }
  XclipOwner(const XclipOwner&) = delete;
  XclipOwner& operator=(const XclipOwner&) = delete;

  std::string file;
  Result<process::Child> child;
};

// A shell filling a host, and a count of what its clipboard watcher was told.
struct WatchedShell {
  WatchedShell() { shell.fill(host); }
  bool watching() {
    return host.watch_clipboard([told = told] { ++*told; });
  }

  DesktopShell shell{std::vector<std::string>{"halvexa"}};
  Host host;
  std::shared_ptr<std::atomic<int>> told = std::make_shared<std::atomic<int>>(0);
};

// On X11 the shell tells the watcher of each new owner of the clipboard,
// this program's copies and another program's alike, and once when the loop
// first runs (a read before then gets nothing).
TEST_F(DesktopShellParts, ClipboardChangesAreToldOnX11) {
  WatchedShell w;
  ASSERT_TRUE(w.watching());
  auto& told = w.told;
  EXPECT_TRUE(iterate_until([&] { return *told == 1; })) << *told;

  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, "https://example.com/own", -1);
  EXPECT_TRUE(iterate_until([&] { return *told == 2; })) << *told;

  // xclip owns the clipboard until another program takes it.
  XclipOwner xclip("https://example.com/other");
  ASSERT_TRUE(xclip.child.ok());
  EXPECT_TRUE(iterate_until([&] { return *told == 3; })) << *told;
  // Taking the clipboard back tells again (and ends xclip; the child's end
  // kills it otherwise).
  gtk_clipboard_set_text(clipboard, "https://example.com/again", -1);
  EXPECT_TRUE(iterate_until([&] { return *told == 4; })) << *told;
}

// The clipboard's owner is another program, which a busy machine can keep
// from answering for a while: the reader waits for its answer.
TEST_F(DesktopShellParts, AClipboardOwnerThatAnswersLateIsWaitedFor) {
  WatchedShell w;
  ASSERT_TRUE(w.watching());
  auto& told = w.told;
  auto& host = w.host;
  EXPECT_TRUE(iterate_until([&] { return *told == 1; })) << *told;

  XclipOwner xclip("https://example.com/late");
  ASSERT_TRUE(xclip.child.ok());
  ASSERT_TRUE(iterate_until([&] { return *told == 2; })) << *told;
  // Held still, it answers only once it runs again, a second later.
  const pid_t owner = xclip.child->pid();
  ASSERT_EQ(::kill(owner, SIGSTOP), 0);
  struct Read {
    Host* host;
    pid_t owner;
    std::optional<std::string> text;
  } read{&host, owner, std::nullopt};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Read*>(data);
        std::thread([r] {
          r->text = r->host->read_clipboard_text();
          run_on_main([] { gtk_main_quit(); });
        }).detach();
        return G_SOURCE_REMOVE;
      },
      &read);
  g_timeout_add(
      1000,
      [](gpointer data) -> gboolean {
        ::kill(static_cast<Read*>(data)->owner, SIGCONT);
        return G_SOURCE_REMOVE;
      },
      &read);
  run_main_loop();
  ::kill(owner, SIGCONT);
  EXPECT_EQ(read.text, std::optional<std::string>("https://example.com/late"));
  // Taking the clipboard back ends xclip.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "https://example.com/x", -1);
  EXPECT_TRUE(iterate_until([&] { return *told == 3; })) << *told;
}

bool filter_admits(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains =
      static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
  info.display_name = name;
  info.filename = name;
  return gtk_file_filter_filter(filter, &info);
}

TEST_F(DesktopShellParts, DialogFiltersMatchExtensionsInAnyLetterCase) {
  GtkFileFilter* filter =
      g_object_ref_sink(make_file_filter({"Media files", {"mp4", "mov", "m4a", "3gp"}}));
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Media files");
  struct Case {
    const char* name;
    bool admitted;
  };
  for (const Case& c : {Case{"clip.mp4", true}, Case{"CLIP.MP4", true}, Case{"GOPR0001.Mp4", true},
                        Case{"IMG_0001.MOV", true}, Case{"song.M4A", true}, Case{"old.3GP", true},
                        Case{"clip.mp4.txt", false}, Case{"clip.mp3", false}, Case{"mp4", false}})
    EXPECT_EQ(filter_admits(filter, c.name), c.admitted) << c.name;
  g_object_unref(filter);

  // Wildcard characters in an extension stand for themselves.
  EXPECT_EQ(extension_pattern("a*"), "*.[aA][*]");
  GtkFileFilter* odd = g_object_ref_sink(make_file_filter({"Odd", {"x?"}}));
  EXPECT_TRUE(filter_admits(odd, "file.X?"));
  EXPECT_FALSE(filter_admits(odd, "file.xy"));
  g_object_unref(odd);
}

// The folder the shown dialog is in, once it is in one (at most 10 s).
std::string current_folder(const DialogRequest& request) {
  GtkFileChooserNative* native = make_native_dialog(nullptr, request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  std::string text;
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (text.empty() && g_get_monotonic_time() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(native))) {
      text = folder;
      g_free(folder);
    } else {
      g_usleep(10000);
    }
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
  g_object_unref(native);
  return text;
}

// A dialog without a start folder opens at home, where a folder can be
// chosen and a typed path takes, not on the list of recent files.
TEST_F(DesktopShellParts, DialogsOpenInAFolder) {
  const std::string home = g_get_home_dir();
  for (DialogKind kind : {DialogKind::Folder, DialogKind::OpenFile, DialogKind::OpenFiles})
    EXPECT_EQ(current_folder({.kind = kind, .title = "Pick"}), home);
  char tmpl[] = "/tmp/halvexa-dialog-XXXXXX";
  ASSERT_TRUE(g_mkdtemp(tmpl));
  EXPECT_EQ(current_folder({.kind = DialogKind::Save, .title = "Save", .start_folder = tmpl}),
            std::string(tmpl));
  g_rmdir(tmpl);
}

}  // namespace
}  // namespace halvexa::platform
