/*
 * Pins the exact texts that errors turn into and the way Result and Status carry a value or an
 * error. Strings are compared character by character, so any rewording shows up here. System error
 * texts come with the number in brackets, as Linux counts them.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace halvexa {
namespace {

TEST(AppError, UserTexts) {
  struct Case {
    AppError error;
    std::string_view text;
  };
  // Some kinds show their detail and some hide it. A message appears as given and an io text gets
  // a prefix, but the link, the JSON detail and the application detail are dropped, so
  // "watch?v=secret" does not reach the user.
  const Case cases[] = {
      {AppError::message("Pick a folder first."), "Pick a folder first."},
      {AppError::message(""), ""},
      {AppError::missing_tool("yt-dlp"), "yt-dlp is missing or unavailable"},
      {AppError::missing_tool("FFmpeg"), "FFmpeg is missing or unavailable"},
      {AppError::missing_tool("FFprobe"), "FFprobe is missing or unavailable"},
      {AppError::unsupported_site("https://example.com/watch?v=secret"),
       "This link is not from a supported site."},
      {AppError::io_code(5), "File system error: Input/output error (os error 5)"},
      {AppError::io_code(ENOENT), "File system error: No such file or directory (os error 2)"},
      {AppError::io("stream did not contain valid UTF-8"),
       "File system error: stream did not contain valid UTF-8"},
      {AppError::json("missing field `id`"), "Could not read video information."},
      {AppError::json(""), "Could not read video information."},
      {AppError::application("window closed"), "Application error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app_error_message(c.error), c.text);
  }
}

TEST(AppError, OsErrorTextUsesTheCLocaleMessage) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(os_error_text(0), "Success (os error 0)");
  // A number the system does not know still gives a text, with the number both in the message and
  // in the suffix. Negative numbers work the same way.
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
  EXPECT_EQ(os_error_text(-1), "Unknown error -1 (os error -1)");
}

TEST(AppError, CommandArgumentTexts) {
  EXPECT_EQ(missing_arg_message("start_downloads", "payload"),
            "command start_downloads missing required key payload");
  // The reason is passed in ready-made and appended after the colon, which is why the command's
  // name appears twice.
  EXPECT_EQ(invalid_args_text("start_downloads", "payload",
                              missing_arg_message("start_downloads", "payload")),
            "invalid args `payload` for command `start_downloads`: command start_downloads "
            "missing required key payload");
  EXPECT_EQ(invalid_args_text("create_schedule", "payload",
                              "invalid length 3, expected struct CreateScheduleRequest with 4 "
                              "elements"),
            "invalid args `payload` for command `create_schedule`: invalid length 3, expected "
            "struct CreateScheduleRequest with 4 elements");
}

TEST(Result, CarriesValueOrError) {
  Result<int> ok = 3;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  EXPECT_EQ(ok.value_or(7), 3);

  // An AppError converts implicitly, so a function can return either a value or an error directly.
  Result<int> failed = AppError::message("no");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "no");
  EXPECT_EQ(failed.value_or(7), 7);

  // A default-constructed Status means success.
  Status done;
  EXPECT_TRUE(done.ok());
  Status refused = AppError::missing_tool("yt-dlp");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::MissingTool);
}

}  // namespace
}  // namespace halvexa
