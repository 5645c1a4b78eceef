/*
 * Checks how the app's folders and the user's download folder are worked out from environment
 * variables. Most tests pass in an Env made from a map, so the variables of the machine running
 * them have no influence; the last one reads the real environment. The download tests also need a
 * file on disk, which the fixture writes under a temporary home folder.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;

// An absolute XDG value wins over HOME, and the app's folder name is added to either. The config
// and data variables are judged separately.
TEST(Paths, AppFoldersFromXdgVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string_view config, data;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ana"}},
       "/home/ana/.config/com.halvexa.app",
       "/home/ana/.local/share/com.halvexa.app"},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/cfg/com.halvexa.app",
       "/data/com.halvexa.app"},
      // Empty and relative values are ignored.
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "rel/data"}},
       "/home/ana/.config/com.halvexa.app",
       "/home/ana/.local/share/com.halvexa.app"},
      // Without HOME an absolute XDG value still serves.
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/cfg/com.halvexa.app",
       "/data/com.halvexa.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    const Env env = env_from_map(c.env);
    EXPECT_EQ(app_config_dir(env).value(), c.config);
    EXPECT_EQ(app_data_dir(env).value(), c.data);
    // Local data shares the data folder, so both calls are compared with the same path.
    EXPECT_EQ(app_local_data_dir(env).value(), c.data);
  }
}

// A missing, an empty and a relative HOME all count as no home. With no XDG value to fall back on,
// the result is an error with a text for the user, not a guessed path.
TEST(Paths, UnknownHomeIsAMessage) {
  for (auto vars :
       {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"HOME", ""}},
        std::map<std::string, std::string>{{"HOME", "relative"}}}) {
    const Env env = env_from_map(vars);
    auto config = app_config_dir(env);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().kind, ErrorKind::Message);
    EXPECT_EQ(app_error_message(config.error()), "No home directory was found.");
    EXPECT_FALSE(user_download_dir(env).ok());
  }
}

class DownloadDir : public ::testing::Test {
 protected:
  // The folder must exist first, since ofstream does not create it. The stream is a temporary, so
  // the content is flushed and closed when the statement ends, before the code under test opens
  // the file.
  void write_user_dirs(const std::string& content) {
    stdfs::create_directories(tmp_ / ".config");
    std::ofstream(tmp_ / ".config/user-dirs.dirs") << content;
  }
  // HOME is the only variable set, so user-dirs.dirs is looked for in .config below the temporary
  // folder.
  Env env() const { return env_from_map({{"HOME", tmp_.path().string()}}); }
  std::string home() const { return tmp_.path().string(); }

  testing::TempDir tmp_;
};

TEST_F(DownloadDir, FromUserDirsElseHomeDownloads) {
  struct Case {
    std::string file;      // empty: no user-dirs.dirs
    std::string expected;  // "~" stands for the home folder
  };
  // The last assignment wins, spaces around the line are allowed, \" stands for a quote, and the
  // final newline may be missing. $HOMEDIR does not count as $HOME followed by more text.
  const Case cases[] = {
      {"", "~/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n", "~/Telechargements"},
      {"# comment\n  XDG_DOWNLOAD_DIR=\"/srv/media dl\"  \n", "/srv/media dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Quoted \\\"dir\\\"\"\n", "~/Quoted \"dir\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "~/b"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads2\"", "~/Downloads2"},
      // "$HOME/" switches the folder off; relative and unquoted values are not paths.
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "~/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "~/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"downloads\"\n", "~/Downloads"},
      {"XDG_DOWNLOAD_DIR=$HOME/raw\n", "~/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\n", "~/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/open\n", "~/Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Removes the file of the case before, so that a case without one finds none wherever it
    // stands in the table.
    stdfs::remove_all(tmp_ / ".config");
    if (!c.file.empty()) write_user_dirs(c.file);
    std::string expected = c.expected;
    if (expected[0] == '~') expected = home() + expected.substr(1);
    EXPECT_EQ(user_download_dir(env()).value(), expected);
    // xdg_download_dir gives a value just when the file names a usable folder, and the fallback is
    // told by its path. A case naming $HOME/Downloads itself would break this check, which is why
    // one uses Downloads2.
    EXPECT_EQ(xdg_download_dir(env()).has_value(), expected != home() + "/Downloads");
  }
}

// An unset variable gives nullopt, not an empty string. PATH has to be set where the tests run.
TEST(Paths, ProcessEnvReadsTheRealEnvironment) {
  const Env env = process_env();
  EXPECT_EQ(env("HALVEXA_SURELY_UNSET_VARIABLE"), std::nullopt);
  EXPECT_TRUE(env("PATH").has_value());
}

}  // namespace
}  // namespace halvexa
