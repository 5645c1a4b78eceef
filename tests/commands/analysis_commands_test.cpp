/*
 * Sends analysis commands through the dispatcher with yt-dlp set to a path that does not exist,
 * and compares the exact error text of each answer.
 */
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

TEST(AnalysisCommands, ArgumentsAndTheMissingToolText) {
  testing::TestApp app;
  Dispatcher d(app.context({{"YT_DLP_PATH", "/nonexistent/yt-dlp"}}), application_commands());

  const std::string missing = "yt-dlp is missing or unavailable";
  struct Case {
    const char* command;
    const char* args;
    std::string error;
  };
  // The first two rows have valid arguments, so they get as far as the missing tool; a null
  // `queries` counts as left out. The other rows show that arguments are checked first: the tool
  // is missing there too, yet the answer names the bad key and the command.
  const Case cases[] = {
      {"analyze_urls", R"({"urls":["https://youtu.be/abc"]})", missing},
      {"analyze_urls", R"({"urls":["https://youtu.be/abc"],"queries":null})", missing},
      {"analyze_urls", R"({"queries":[]})",
       "invalid args `urls` for command `analyze_urls`: command analyze_urls missing required key "
       "urls"},
      {"analyze_urls", R"({"urls":[],"queries":[1]})",
       "invalid args `queries` for command `analyze_urls`: invalid type: integer `1`, expected a "
       "string"},
      {"probe_audio_languages", R"({"urls":"https://youtu.be/abc"})",
       "invalid args `urls` for command `probe_audio_languages`: invalid type: string "
       "\"https://youtu.be/abc\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Answer a = d.call_now(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
}

}  // namespace
}  // namespace halvexa::commands
