/*
 * Checks the export helpers by direct calls, then runs both export commands through a dispatcher
 * built on a test application. A command test first queues a scripted answer for the save dialog,
 * because the command asks for its target while call_now is still running. The results are then
 * read from the answer, the file on disk and the dialogs the host recorded.
 */
#include "commands/export_commands.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "stores/history.hpp"
#include "support/fake_tools.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

namespace stdfs = std::filesystem;
using testing::DialogScript;

// std::tm counts years from 1900 and months from 0, so January 2026 goes in as 126 and 0. The
// negative tm_isdst lets mktime decide on daylight saving, and the default hour of noon keeps an
// hour's shift from reaching another date.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour = 12) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(ExportNames, CarryTheLocalDateWithLeadingZeros) {
  EXPECT_EQ(date_stamp(local_time(2026, 1, 5)), "05-01-2026");
  // At 23:00 local time, a stamp made from UTC would already read 01-01-2027 in zones west of
  // Greenwich.
  EXPECT_EQ(date_stamp(local_time(2026, 12, 31, 23)), "31-12-2026");
  EXPECT_EQ(dated_file_name(date_stamp(local_time(2026, 1, 5))), "Halvexa - 05-01-2026.txt");
  EXPECT_EQ(report_file_name("05-01-2026"), "Halvexa Videos Report - 05-01-2026.pdf");
}

TEST(CollectTrimmedNonempty, TrimsDropsEmptiesAndKeepsOrder) {
  // U+3000, the ideographic space, is trimmed like a blank. The b link stays in twice, because
  // duplicates are kept.
  EXPECT_EQ(collect_trimmed_nonempty({" https://b ", "", " \t\u3000", "https://a", "https://b"}),
            (std::vector<std::string>{"https://b", "https://a", "https://b"}));
  EXPECT_TRUE(collect_trimmed_nonempty({}).empty());
  // CR LF stands between links and not after the last, so a single link yields no line break.
  EXPECT_EQ(link_list_text({"  https://a ", "", "   ", "https://b"}), "https://a\r\nhttps://b");
  EXPECT_EQ(link_list_text({"   "}), "");
}

class ExportCommands : public ::testing::Test {
 protected:
  ExportCommands() {
    dispatcher_ = std::make_unique<Dispatcher>(app_.context(), application_commands());
  }
  Answer call(const std::string& name, const std::string& args = "{}") {
    return dispatcher_->call_now(name, args);
  }
  // An answer holds JSON text, so an expected path has to go through the same escaping;
  // append_escaped also writes the surrounding quotes.
  static std::string quoted(const std::string& text) {
    std::string out;
    json::append_escaped(out, text);
    return out;
  }

  testing::TestApp app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(ExportCommands, LinkListWritesTrimmedLinksJoinedByCrLf) {
  // Neither out nor deeper exists yet, so the export has to create the parent folders itself.
  auto target = app_.home() / "out" / "deeper" / "links.txt";
  app_.host().script_dialog(DialogScript::pick({target.string()}));
  std::string today = date_stamp(std::chrono::system_clock::now());
  Answer a = call("export_link_list", R"({"urls":["  https://a ","","   ","https://b"]})");
  EXPECT_EQ(a, Answer::value_json(quoted(target.string())));
  EXPECT_EQ(testing::read_text(target), "https://a\r\nhttps://b");
  auto dialogs = app_.host().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, DialogKind::Save);
  EXPECT_EQ(dialogs[0].title, "Export links");
  EXPECT_EQ(dialogs[0].filters, (std::vector<DialogFilterSpec>{{"Text", {"txt"}}}));
  EXPECT_EQ(dialogs[0].proposed_name, dated_file_name(today));
  EXPECT_EQ(dialogs[0].start_folder, std::nullopt);
}

TEST_F(ExportCommands, AnEmptyListStillAsksAndWritesAnEmptyFileOverALongerOne) {
  auto target = app_.home() / "links.txt";
  // The temporary stream closes at the end of the statement, so the 500 bytes are on disk before
  // the call. A write that did not truncate would leave that size behind.
  std::ofstream(target) << std::string(500, 'x');
  app_.host().script_dialog(DialogScript::pick({target.string()}));
  EXPECT_TRUE(call("export_link_list", R"({"urls":[]})").ok);
  EXPECT_EQ(stdfs::file_size(target), 0u);
}

TEST_F(ExportCommands, CancelledExportsWriteNothing) {
  // Both ways of ending the dialog without a file answer null, which counts as success and not as
  // an error.
  for (auto script : {DialogScript::cancel(), DialogScript::drop()}) {
    app_.host().script_dialog(script);
    EXPECT_EQ(call("export_link_list", R"({"urls":["https://a"]})"), Answer::null());
    app_.host().script_dialog(script);
    EXPECT_EQ(call("export_history_pdf"), Answer::null());
  }
  EXPECT_EQ(app_.host().dialogs().size(), 4u);
  EXPECT_FALSE(stdfs::exists(app_.data_dir() / "history.json"));
}

TEST_F(ExportCommands, FailuresAreWordedDifferentlyByTheTwoExports) {
  // A file where a folder is needed.
  std::ofstream(app_.home() / "blocker") << "x";
  // blocker is a regular file, so using it as a folder fails with ENOTDIR, number 20 on Linux.
  auto target = app_.home() / "blocker" / "out.txt";
  app_.host().script_dialog(DialogScript::pick({target.string()}));
  EXPECT_EQ(call("export_link_list", R"({"urls":["https://a"]})"),
            Answer::failure("Not a directory (os error 20)"));
  app_.host().script_dialog(DialogScript::pick({(app_.home() / "blocker" / "r.pdf").string()}));
  Answer pdf = call("export_history_pdf");
  EXPECT_FALSE(pdf.ok);
  EXPECT_TRUE(pdf.error.starts_with("File system error: ")) << pdf.error;
}

TEST_F(ExportCommands, HistoryReportIsWrittenAlsoForAnEmptyHistory) {
  auto target = app_.home() / "report.pdf";
  app_.host().script_dialog(DialogScript::pick({target.string()}));
  std::string today = date_stamp(std::chrono::system_clock::now());
  EXPECT_EQ(call("export_history_pdf"), Answer::value_json(quoted(target.string())));
  EXPECT_TRUE(testing::read_text(target).starts_with("%PDF-"));
  auto dialogs = app_.host().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Export history");
  EXPECT_EQ(dialogs[0].filters, (std::vector<DialogFilterSpec>{{"PDF", {"pdf"}}}));
  EXPECT_EQ(dialogs[0].proposed_name, report_file_name(today));
}

TEST_F(ExportCommands, ALinkListToALocationThatIsNotLocalIsRefused) {
  app_.host().script_dialog(DialogScript::pick_uri("sftp://host/links.txt"));
  EXPECT_FALSE(call("export_link_list", R"({"urls":["https://a"]})").ok);
}

}  // namespace
}  // namespace halvexa::commands
