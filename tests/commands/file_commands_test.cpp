#include "commands/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "commands/dispatch.hpp"
#include "core/fs.hpp"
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

  stdfs::path file(const std::string& name, const std::string& content = "data",
                   stdfs::perms perms = stdfs::perms::owner_read | stdfs::perms::owner_write) {
    auto p = home_ / name;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    stdfs::permissions(p, perms);
    return p;
  }
  Answer open(const char* command, const std::string& path) {
    std::string args = "{\"path\":";
    json::append_escaped(args, path);
    return dispatcher_->call_now(command, args + "}");
  }
  std::string uri(const stdfs::path& p) { return file_uri(p.string()); }

  testing::TestApp app_;
  const testing::TempDir& home_ = app_.home();
  std::vector<std::string> opened_;
  std::optional<std::string> opener_error_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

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

TEST_F(FileCommands, OpensTheFolderOfAFileThatCouldRun) {
  auto rw = stdfs::perms::owner_read | stdfs::perms::owner_write;
  std::vector<stdfs::path> runnable = {
      file("d/launcher.desktop", "[Desktop Entry]\nExec=x\n"),
      file("d/LAUNCHER.DESKTOP"),
      file("d/setup.sh"),
      file("d/tool.AppImage"),
      file("d/program.exe"),
      file("d/run-me", "data", rw | stdfs::perms::owner_exec),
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
  EXPECT_FALSE(is_launchable_file(file("d/film.mp4", std::string("\0\0\0\x18"
                                                                 "ftyp",
                                                                 8))));
  EXPECT_FALSE(is_launchable_file(file("d/notes.txt", "#")));
}

TEST_F(FileCommands, OpensTheNearestFolderThatStillExists) {
  stdfs::create_directories(home_ / "a" / "b");
  EXPECT_EQ(open("open_file", (home_ / "a" / "b" / "gone.mp4").string()), Answer::null());
  EXPECT_EQ(open("open_file", (home_ / "a" / "x" / "y" / "gone.mp4").string()), Answer::null());
  // A folder opens its parent, with or without a trailing separator.
  EXPECT_EQ(open("open_file", (home_ / "a" / "b").string()), Answer::null());
  EXPECT_EQ(open("open_file", (home_ / "a" / "b").string() + "/"), Answer::null());
  EXPECT_EQ(opened_, (std::vector<std::string>{uri(home_ / "a" / "b"), uri(home_ / "a"),
                                               uri(home_ / "a"), uri(home_ / "a")}));
}

TEST_F(FileCommands, AnswersFileNotFoundWithTheGivenText) {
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

TEST_F(FileCommands, OpenFolderOpensAFilesFolderOrThePathItself) {
  auto p = file("v/x.mp4");
  auto launcher = file("v/y.desktop");
  EXPECT_EQ(open("open_folder", p.string()), Answer::null());
  EXPECT_EQ(open("open_folder", launcher.string()), Answer::null());
  EXPECT_EQ(open("open_folder", (home_ / "v").string()), Answer::null());
  EXPECT_EQ(open("open_folder", (home_ / "missing").string()), Answer::null());
  EXPECT_EQ(opened_, (std::vector<std::string>{uri(home_ / "v"), uri(home_ / "v"), uri(home_ / "v"),
                                               uri(home_ / "missing")}));
}

TEST_F(FileCommands, PassesTheOpenersErrorTextOn) {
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
  EXPECT_NE(a.error.find(" (os error "), std::string::npos) << a.error;
  EXPECT_FALSE(a.error.starts_with("File system error")) << a.error;
  EXPECT_TRUE(opened_.empty());
}

TEST_F(FileCommands, WithoutAnOpenerTheCommandsFail) {
  Dispatcher bare(app_.context(), application_commands());
  Answer a = bare.call_now("open_folder", R"({"path":"/tmp"})");
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.error.empty());
}

}  // namespace
}  // namespace halvexa::commands
