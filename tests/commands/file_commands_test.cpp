/*
 * Tests which URI the commands that open files and folders hand to the desktop's opener, and which
 * paths they refuse. The fixture replaces the host's open_uri with a recorder that appends the URI
 * to opened_ and returns opener_error_, so nothing is launched and a test can play a failing
 * opener. A test builds its files below the temporary home, sends a command through the
 * dispatcher, and compares the answer as well as the recorded URIs. An empty opened_ therefore
 * proves that a refusal came before the opener was reached.
 */
#include "commands/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "commands/dispatch.hpp"
#include "core/fs.hpp"
#include "media/clips.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

namespace stdfs = std::filesystem;

class FileCommands : public ::testing::Test {
 protected:
  FileCommands() {
    auto context = app_.context();
    context->host.open_uri = [this](std::string_view uri) -> std::optional<std::string> {
      opened_.emplace_back(uri);
      return opener_error_;
    };
    dispatcher_ = std::make_unique<Dispatcher>(context, application_commands());
  }

  // The default mode of 0600 has no execute bit, so a verdict that such a file could run must come
  // from its name or content. The mode is set last, after the stream has closed.
  stdfs::path file(const std::string& name, const std::string& content = "data",
                   stdfs::perms perms = stdfs::perms::owner_read | stdfs::perms::owner_write) {
    auto p = home_ / name;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    stdfs::permissions(p, perms);
    return p;
  }
  // Escaping the path as JSON lets quotes, control characters and even a NUL reach the command
  // unchanged.
  Answer open(const char* command, const std::string& path) {
    std::string args = "{\"path\":";
    json::append_escaped(args, path);
    return dispatcher_->call_now(command, args + "}");
  }
  std::string uri(const stdfs::path& p) { return file_uri(p.string()); }

  testing::TestApp app_;
  // Bound to a part of app_, so it has to be declared after it; members are initialised in the
  // order of their declaration.
  const testing::TempDir& home_ = app_.home();
  std::vector<std::string> opened_;
  std::optional<std::string> opener_error_;
  // Declared last and so destroyed first, while the strings used by the recorder still exist.
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Letters, digits, "-", ".", "_", "~" and the slash stay as they are, and other bytes become "%"
// with two upper-case hex digits. The encoding works on bytes, not characters: é gives %C3%A9, and
// a lone FF, which is not valid UTF-8, still gives %FF.
TEST(FileUri, EncodesEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(file_uri("/home/me/Videos/a-b_c.~d.mp4"), "file:///home/me/Videos/a-b_c.~d.mp4");
  EXPECT_EQ(file_uri("/x/a b#c?d%e&f"), "file:///x/a%20b%23c%3Fd%25e%26f");
  EXPECT_EQ(file_uri("/x/\xC3\xA9t\xC3\xA9\xFF"), "file:///x/%C3%A9t%C3%A9%FF");
  // Text that looks like a URI is still a path.
  EXPECT_EQ(file_uri("/https://example.com"), "file:///https%3A//example.com");
}

TEST_F(FileCommands, OpensAnExistingFile) {
  auto p = file("Videos/clip one.mp4");
  EXPECT_EQ(open("open_file", p.string()), Answer::null());
  EXPECT_EQ(opened_, std::vector<std::string>{uri(p)});
}

// A file that could run is not opened itself; its folder is. Extensions match in either case, and
// content outweighs a media name: script.mp4 starts with "#!" and binary.mkv with the ELF
// signature. That signature is written as two literals because \x takes in as many hex digits as
// follow, so the E of ELF would otherwise join \x7f.
TEST_F(FileCommands, OpensTheFolderOfAFileThatCouldRun) {
  auto rwx = stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
             stdfs::perms::others_read | stdfs::perms::others_exec;
  // By content or name, whatever the mode says.
  std::vector<stdfs::path> runnable = {
      file("d/launcher.desktop", "[Desktop Entry]\nExec=x\n"),
      file("d/LAUNCHER.DESKTOP"),
      file("d/setup.sh"),
      file("d/tool.AppImage"),
      file("d/program.exe"),
      file("d/install.msi", "data", rwx),
      file("d/run-me", "#!/bin/sh\necho hi\n"),
      file("d/script.mp4", "#!/bin/sh\necho hi\n"),
      file("d/binary.mkv", std::string("\x7f"
                                       "ELF\x02\x01",
                                       6)),
  };
  for (const auto& p : runnable) {
    opened_.clear();
    EXPECT_TRUE(is_launchable_file(p)) << p;
    EXPECT_EQ(open("open_file", p.string()), Answer::null()) << p;
    EXPECT_EQ(opened_, std::vector<std::string>{uri(home_ / "d")}) << p;
  }
}

TEST_F(FileCommands, OpensMediaWithTheExecuteBitsAsDrivesWithoutModesGiveThem) {
  // As an exFAT or NTFS drive shows every file: mode 0755, or 0777.
  auto rwx = stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
             stdfs::perms::others_read | stdfs::perms::others_exec;
  // The permissions are set after copying because copy_file gives the new file the mode of its
  // source.
  auto copy = [&](const stdfs::path& from, const std::string& name, stdfs::perms perms) {
    auto to = home_ / "drive" / name;
    stdfs::create_directories(to.parent_path());
    stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing);
    stdfs::permissions(to, perms);
    return to;
  };
  // The execute bits are set on all five, so the mode alone must not make a file launchable. The
  // clip without an extension shows that a missing one does not either, and notes.txt holds just
  // "#", half of the "#!" that marks a script.
  std::vector<stdfs::path> media = {
      copy(testing::Clips::av(), "Holiday [abc] [1080p].mp4", rwx),
      copy(testing::Clips::av(), "GOPR0001.MP4", stdfs::perms::all),
      copy(testing::Clips::sound(), "song.wav", rwx),
      copy(testing::Clips::av(), "no extension", rwx),
      file("drive/notes.txt", "#", rwx),
  };
  for (const auto& p : media) {
    opened_.clear();
    EXPECT_FALSE(is_launchable_file(p)) << p;
    EXPECT_EQ(open("open_file", p.string()), Answer::null()) << p;
    EXPECT_EQ(opened_, std::vector<std::string>{uri(p)}) << p;
  }
}

TEST_F(FileCommands, OpensTheNearestFolderThatStillExists) {
  // a/b exists but a/x does not. The first search therefore stops at a/b, while the second climbs
  // past y and x up to a.
  stdfs::create_directories(home_ / "a" / "b");
  EXPECT_EQ(open("open_file", (home_ / "a" / "b" / "gone.mp4").string()), Answer::null());
  EXPECT_EQ(open("open_file", (home_ / "a" / "x" / "y" / "gone.mp4").string()), Answer::null());
  // A folder opens its parent, with or without a trailing separator.
  EXPECT_EQ(open("open_file", (home_ / "a" / "b").string()), Answer::null());
  EXPECT_EQ(open("open_file", (home_ / "a" / "b").string() + "/"), Answer::null());
  // A file named as a folder is never handed on: its folder is.
  auto script = file("a/b/run.sh", "#!/bin/sh\n");
  EXPECT_EQ(open("open_file", script.string() + "/"), Answer::null());
  // One URI per call, in call order: two for missing files, two for the folder a/b with its parent
  // a, and the last for run.sh with a slash behind it.
  EXPECT_EQ(opened_,
            (std::vector<std::string>{uri(home_ / "a" / "b"), uri(home_ / "a"), uri(home_ / "a"),
                                      uri(home_ / "a"), uri(home_ / "a" / "b")}));
}

TEST_F(FileCommands, AnswersFileNotFoundWithTheGivenText) {
  // Apart from "/", which has no folder above it, these do not start with a slash, so they are not
  // full paths. The tilde is not expanded and a file URI is not decoded; the answer repeats the
  // text as it came.
  for (const std::string& path :
       {std::string(""), std::string("/"), std::string("relative.mp4"), std::string("./x/../y"),
        std::string("~/Videos/a.mp4"), std::string("file:///etc/passwd")}) {
    EXPECT_EQ(open("open_file", path), Answer::failure("File not found: " + path)) << path;
  }
  // The search ends at the root, which always exists here.
  EXPECT_EQ(open("open_file", "/no-such-top/a/b.mp4"), Answer::null());
  EXPECT_EQ(opened_, std::vector<std::string>{"file:///"});
  EXPECT_EQ(open("open_folder", "relative"), Answer::failure("File not found: relative"));
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(FileCommands, APathWithANulIsNotFound) {
  // System calls stop reading a path at the NUL. They would find the existing y.desktop, although
  // the whole text ends in .mp4.
  auto launcher = file("v/y.desktop");
  const std::string path = launcher.string() + std::string(1, '\0') + ".mp4";
  for (const char* command : {"open_file", "open_folder"})
    EXPECT_EQ(open(command, path), Answer::failure("File not found: " + path)) << command;
  EXPECT_TRUE(opened_.empty());
}

TEST_F(FileCommands, OpenFolderOpensAFilesFolderOrAFolder) {
  auto p = file("v/x.mp4");
  auto launcher = file("v/y.desktop");
  stdfs::create_directories(home_ / "v" / "sub");
  // A folder is opened itself here, whereas open_file opens its parent. The trailing slash and the
  // ".." reach the opener as given, since the path is not normalised.
  EXPECT_EQ(open("open_folder", p.string()), Answer::null());
  EXPECT_EQ(open("open_folder", launcher.string()), Answer::null());
  EXPECT_EQ(open("open_folder", (home_ / "v").string()), Answer::null());
  EXPECT_EQ(open("open_folder", (home_ / "v").string() + "/"), Answer::null());
  EXPECT_EQ(open("open_folder", (home_ / "v" / "sub" / "..").string()), Answer::null());
  EXPECT_EQ(opened_,
            (std::vector<std::string>{uri(home_ / "v"), uri(home_ / "v"), uri(home_ / "v"),
                                      uri(home_ / "v") + "/", uri(home_ / "v" / "sub" / "..")}));
}

TEST_F(FileCommands, OpenFolderRefusesWhatIsNotAFolder) {
  auto script = file("v/x.sh", "#!/bin/sh\necho hi\n");
  auto media = file("v/y.mp4");
  ASSERT_EQ(::mkfifo((home_ / "v" / "pipe").c_str(), 0600), 0);
  // The opener reads such paths by their letters and would open the file.
  const std::string not_a_folder = "Not a directory (os error 20)";
  const std::string missing = "No such file or directory (os error 2)";
  struct Case {
    std::string path;
    std::string error;
  };
  // A slash or "/." behind a file makes the system resolve the file as a folder, which gives error
  // 20. In the last case gone does not exist, so the system cannot step through it and gives error
  // 2; shortening the text first would turn the path into v/x.sh, which does exist.
  const Case cases[] = {
      {script.string() + "/", not_a_folder},
      {script.string() + "/.", not_a_folder},
      {media.string() + "//", not_a_folder},
      {(home_ / "v" / "pipe").string(), not_a_folder},
      {(home_ / "missing").string(), missing},
      {(home_ / "v" / "gone" / ".." / "x.sh").string(), missing},
  };
  for (const auto& c : cases)
    EXPECT_EQ(open("open_folder", c.path), Answer::failure(c.error)) << c.path;
  EXPECT_TRUE(opened_.empty());
}

TEST_F(FileCommands, PassesTheOpenersErrorTextOn) {
  // The recorder reads this member at the time of the call, so setting it after the dispatcher was
  // built still takes effect.
  opener_error_ = "No application is registered as handling this file";
  auto p = file("x.mp4");
  EXPECT_EQ(open("open_file", p.string()), Answer::failure(*opener_error_));
  EXPECT_EQ(open("open_folder", p.string()), Answer::failure(*opener_error_));
  EXPECT_EQ(dispatcher_->call_now("open_app_data_folder"), Answer::failure(*opener_error_));
}

TEST_F(FileCommands, OpenAppDataFolderCreatesIt) {
  EXPECT_FALSE(stdfs::exists(app_.data_dir()));
  EXPECT_EQ(dispatcher_->call_now("open_app_data_folder"), Answer::null());
  EXPECT_TRUE(stdfs::is_directory(app_.data_dir()));
  EXPECT_EQ(opened_, std::vector<std::string>{uri(app_.data_dir())});
}

TEST_F(FileCommands, OpenAppDataFolderAnswersTheSystemsText) {
  // The data home is a file, so the folder cannot be made below it.
  ASSERT_TRUE(fs::atomic_write_file(home_ / "data", "x").ok());
  Answer a = dispatcher_->call_now("open_app_data_folder");
  EXPECT_FALSE(a.ok);
  // The number is left open and just the form of the system's text is checked. The prefix ruled
  // out below is the one a failed history export carries.
  EXPECT_NE(a.error.find(" (os error "), std::string::npos) << a.error;
  EXPECT_FALSE(a.error.starts_with("File system error")) << a.error;
  EXPECT_TRUE(opened_.empty());
}

TEST_F(FileCommands, WithoutAnOpenerTheCommandsFail) {
  // This dispatcher gets its context straight from app_, without the recorder that the fixture's
  // constructor installs.
  Dispatcher bare(app_.context(), application_commands());
  Answer a = bare.call_now("open_folder", R"({"path":"/tmp"})");
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.error.empty());
}

}  // namespace
}  // namespace halvexa::commands
