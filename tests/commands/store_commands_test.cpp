#include <gtest/gtest.h>

#include <filesystem>

#include "commands/dispatch.hpp"
#include "core/fs.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

class StoreCommands : public ::testing::Test {
 protected:
  std::filesystem::path data(const std::string& name) { return app_.data_dir() / name; }
  testing::TestApp app_;
  const testing::TempDir& home_ = app_.home();
  Dispatcher dispatcher_{app_.context(), application_commands()};
};

TEST_F(StoreCommands, SettingsDefaultsWithoutAFile) {
  Answer a = dispatcher_.call_now("get_settings");
  ASSERT_TRUE(a.ok) << a.error;
  auto v = json::parse(a.json);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v->get_string("theme"), "dark");
  EXPECT_EQ(v->find("parallelDownloads")->as_uint(), 2u);
  EXPECT_FALSE(std::filesystem::exists(home_ / "config" / "com.halvexa.app" / "settings.json"))
      << "reading the settings never writes them";
}

TEST_F(StoreCommands, HistoryReadAndClear) {
  EXPECT_EQ(dispatcher_.call_now("get_history"), Answer::value_json("[]"));
  const char* stored =
      R"([{"id":"1","title":"T","url":"https://youtu.be/x","date":"2026-01-01T10:00:00+00:00",)"
      R"("status":"completed","filePath":null,"thumbnail":null}])";
  ASSERT_TRUE(fs::atomic_write_file(data("history.json"), stored).ok());
  Answer listed = dispatcher_.call_now("get_history");
  EXPECT_EQ(listed, Answer::value_json(stored));

  EXPECT_EQ(dispatcher_.call_now("clear_history"), Answer::null());
  EXPECT_EQ(fs::read_file(data("history.json")).value_or(""), "[]");
  EXPECT_EQ(dispatcher_.call_now("get_history"), Answer::value_json("[]"));
}

TEST_F(StoreCommands, ClearHistoryReportsAWriteFailure) {
  // The data folder is a file, so nothing can be written below it.
  ASSERT_TRUE(fs::atomic_write_file(home_ / "data", "x").ok());
  Answer a = dispatcher_.call_now("clear_history");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.error.starts_with("File system error: ")) << a.error;
}

}  // namespace
}  // namespace halvexa::commands
