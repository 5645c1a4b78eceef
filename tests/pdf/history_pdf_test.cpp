/*
 * Checks the history report from its smallest parts up: drawing operators, text encoding, title
 * wrapping and date format, then whole pages, the PDF file structure, and the file written to
 * disk. Most page tests build a report at the fixed time kNow, cut the content streams out of the
 * bytes and compare drawing commands as text. Coordinates are PDF points with the origin at the
 * bottom left of a 595 by 842 page, so rows move down as y falls. The last tests use a temporary
 * home folder and outside PDF tools.
 */
#include "pdf/history_pdf.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <regex>

#include "core/fs.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program; run() passes it on so the child gets the test's
// own environment.
extern char** environ;

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;

// A fixed generation time keeps the reports identical from run to run; headers show it as
// 14/03/2025 09:26.
constexpr std::string_view kNow = "2025-03-14T09:26:53.120+01:00";

HistoryItem entry(std::string title, DownloadStatus status = DownloadStatus::Completed,
                  std::string date = "2025-03-14T09:26:53+01:00") {
  return {"id", std::move(title), "https://v", std::move(date), status, std::nullopt, std::nullopt};
}

std::vector<HistoryItem> entries(int count) {
  std::vector<HistoryItem> out;
  for (int i = 0; i < count; ++i) out.push_back(entry("Video " + std::to_string(i + 1)));
  return out;
}

// The content streams of a document, in page order.
std::vector<std::string> streams(const std::string& pdf) {
  std::vector<std::string> out;
  const std::regex head("<< /Length (\\d+) >>\nstream\n");
  // Each stream is cut by its declared length, and the end marker must follow exactly there, so a
  // wrong /Length fails every test that reads pages. The 11 is the size of the marker with its two
  // newlines.
  for (std::sregex_iterator it(pdf.begin(), pdf.end(), head), end; it != end; ++it) {
    size_t start = static_cast<size_t>(it->position() + it->length());
    size_t length = std::stoul((*it)[1]);
    EXPECT_EQ(pdf.compare(start + length, 11, "\nendstream\n"), 0);
    out.push_back(pdf.substr(start, length));
  }
  return out;
}

size_t count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// Runs a program found on PATH with its standard output captured.
struct RunResult {
  // Stays -1 when the pipe or the spawn fails, and is also -1 when a signal ended the program.
  int status = -1;
  std::string out;
};
RunResult run(std::vector<std::string> argv) {
  RunResult result;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy made on descriptor 1 does not
  // inherit the flag, so standard output stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which is this function's own copy and lives past
  // the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent's write end is closed by now; otherwise the read loop would never see the end of
  // the output.
  if (rc == 0) {
    // Output is drained before waiting for the child, which could otherwise block on a full pipe
    // and never exit.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, size_t(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(fds[0]);
  return result;
}

// Colours carry three decimals, and sizes and positions one, whether the caller passes whole
// numbers or fractions.
TEST(PdfOperators, WriteExactNumberForms) {
  std::string c;
  pdf_fill_rect(c, 0, 764, 595, 78, 0.77f, 0.27f, 0.24f);
  pdf_text(c, PdfFont::F2, 20, 76, 810, "Hi", 1, 1, 1);
  pdf_fill_rect(c, -504, 36.0f, 523, 1216, 0.0f, 0.5f, 1.0f);
  EXPECT_EQ(c,
            "0.770 0.270 0.240 rg\n0.0 764.0 595.0 78.0 re f\n"
            "1.000 1.000 1.000 rg\nBT\n/F2 20.0 Tf\n76.0 810.0 Td\n(Hi) Tj\nET\n"
            "0.000 0.500 1.000 rg\n-504.0 36.0 523.0 1216.0 re f\n");
}

// With this facet a stream would write 1523.0 as "1.523,0", which is not a PDF number.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
  char do_thousands_sep() const override { return '.'; }
};

TEST(PdfOperators, NumbersIgnoreTheLocale) {
  std::string plain;
  pdf_fill_rect(plain, 36, 712, 1523, 22, 0.17f, 0.15f, 0.13f);
  // Both global locales are changed, since C++ streams follow this one and the printf family
  // follows setlocale. The new locale takes ownership of the facet.
  const std::locale saved =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  // Copied at once, because a later setlocale call may overwrite the string it returned.
  std::string c_saved = std::setlocale(LC_ALL, nullptr);
  // Takes the first of these that is installed. With none installed, the C++ locale above still
  // puts stream output to the test.
  for (const char* name : {"de_DE.UTF-8", "pt_BR.UTF-8", "de_DE", "pt_PT"})
    if (std::setlocale(LC_ALL, name)) break;
  std::string localised;
  pdf_fill_rect(localised, 36, 712, 1523, 22, 0.17f, 0.15f, 0.13f);
  std::setlocale(LC_ALL, c_saved.c_str());
  std::locale::global(saved);
  EXPECT_EQ(localised, plain);
  EXPECT_EQ(plain, "0.170 0.150 0.130 rg\n36.0 712.0 1523.0 22.0 re f\n");
}

TEST(PdfText, EncodesWinAnsiAndEscapes) {
  struct Case {
    std::string in, out;
  };
  // Each character becomes one byte, or "?" when it is not accepted. Literals are split where a
  // hex escape is followed by a letter or digit that would be read as part of it, as in "\xAC" and
  // "5".
  const Case cases[] = {
      {"Plain ~ text 123", "Plain ~ text 123"},
      {"a(b)c\\d", "a\\(b\\)c\\\\d"},
      {"Caf\xC3\xA9", "Caf\xE9"},  // é
      {"\xE2\x82\xAC"
       "5",
       "\x80"
       "5"},                  // euro sign
      {"\xE4\xB8\xAD", "?"},  // CJK character
      {"soft\xC2\xAD"
       "hyphen",
       "soft?hyphen"},  // U+00AD
      {"a\xC2\xA0"
       "b",
       "a?b"},                                               // no-break space
      {"\xC2\xA1\xC3\xBF", "\xA1\xFF"},                      // U+00A1, U+00FF
      {"\xE2\x80\x99\xE2\x84\xA2\xC5\xB8", "\x92\x99\x9F"},  // ’ ™ Ÿ
      {"\xE2\x80\x9C"
       "q"
       "\xE2\x80\x9D\xE2\x80\xA6",
       "\x93q\x94\x85"},
      {"\xC2\x81\t\x7F\n", "????"},  // C1 and C0 controls, DEL
      {"\xF0\x9F\x8E\xAC", "?"},     // outside the BMP
      {"bad\xFF", "bad?"},           // ill-formed UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_encode_text(c.in), c.out) << c.in;
  std::string run;
  // pdf_text encodes and escapes by itself, so callers pass plain UTF-8: é leaves as the byte E9
  // and the parentheses gain backslashes.
  pdf_text(run, PdfFont::F1, 9, 44, 696, "(\xC3\xA9)", 0.35f, 0.32f, 0.28f);
  EXPECT_EQ(run, "0.350 0.320 0.280 rg\nBT\n/F1 9.0 Tf\n44.0 696.0 Td\n(\\(\xE9\\)) Tj\nET\n");
}

// Words are joined while the line, spaces included, stays within 42 bytes: 20 + 1 + 21 fits, one
// more letter starts a new line. A single longer word is kept whole as long as it is narrow enough
// for the column.
TEST(ReportTitle, WrapsAt42Bytes) {
  const std::string w42(42, 'x');
  const std::string w43(43, 'y');
  const std::string w20(20, 'a');
  const std::string w21(21, 'b');
  struct Case {
    std::string title;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {"Untitled video"}},
      {" \t\xE2\x80\x83 ", {"Untitled video"}},  // Unicode white space only
      {"  Hello   world \n", {"Hello world"}},
      {w43, {w43}},
      {w42 + " z", {w42, "z"}},
      {w20 + " " + w21, {w20 + " " + w21}},       // exactly 42 bytes
      {w20 + " " + w21 + "c", {w20, w21 + "c"}},  // 43 bytes
      {"a\xC2\xA0"
       "b",
       {"a b"}},  // a no-break space separates words
      // Lengths are UTF-8 bytes: 20 two-byte letters fill 40 bytes.
      {std::string(40, 'e') + " \xC3\xA9", {std::string(40, 'e'), "\xC3\xA9"}},
      {"one " + w43 + " two", {"one", w43, "two"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_report_title(c.title), c.lines) << c.title;
}

TEST(ReportDate, FollowsItsRules) {
  struct Case {
    std::string in, out;
  };
  // Digits are rearranged without a calendar check, so 30 February passes, and single digits are
  // padded. Sixteen bytes or more with a readable date but no readable time keep bytes 11 to 15 as
  // they are, giving "garba". Text without a leading date in year-month-day form comes back
  // unchanged.
  const Case cases[] = {
      {"2025-03-14T09:26:53.120+01:00", "14/03/2025 09:26"},
      {"2025-03-14T23:59:59Z", "14/03/2025 23:59"},  // UTC wall time, not converted
      {"2025-03-14T09:26:53.123456789-03:00", "14/03/2025 09:26"},
      {"2024-02-29t00:05:00+14:00", "29/02/2024 00:05"},
      {"2025-03-14T09:26:53", "14/03/2025 09:26"},
      {"2025-03-14 09:26:53", "14/03/2025 09:26"},
      {"2025-3-4T9:06:05", "04/03/2025 09:06"},
      {"2025-03-14 9h", "2025-03-14 9h"},  // shorter than 16 bytes
      {"2025-02-30T10:00:00+01:00", "30/02/2025 10:00"},
      {"2025-03-14 garbage here", "14/03/2025 garba"},
      {"2025-03-14 0000\xC3\xA9", "14/03/2025 00:00"},  // bytes 11-15 end inside a character
      {"2025-\xE2\x82\xAC-14 09:26:53", "2025-\xE2\x82\xAC-14 09:26:53"},
      {"14/03/2025 09:26", "14/03/2025 09:26"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_report_date(c.in), c.out) << c.in;
}

TEST(PageHeader, DrawsTheDecoration) {
  std::string c;
  // 3 is the page number and 57 the total for the footer. The top band ends at 764 + 78 = 842, the
  // page's upper edge. Fills come before the text on them, since later drawing covers earlier
  // drawing.
  pdf_page_header(c, 3, 57, "14/03/2025 09:26");
  const std::string expected =
      "0.770 0.270 0.240 rg\n0.0 764.0 595.0 78.0 re f\n"
      "0.170 0.150 0.130 rg\n0.0 760.0 595.0 4.0 re f\n"
      "0.910 0.370 0.330 rg\n36.0 798.0 28.0 28.0 re f\n"
      "q 1 1 1 RG 2 w 1 J 1 j\n50 821 m 50 808 l\n45 813 m 50 808 l 55 813 l\n"
      "42 807 m 42 802 l 58 802 l 58 807 l S Q\n"
      "1.000 1.000 1.000 rg\nBT\n/F2 20.0 Tf\n76.0 810.0 Td\n(Halvexa Videos Report) Tj\nET\n"
      "1.000 0.900 0.880 rg\nBT\n/F1 10.0 Tf\n36.0 790.0 Td\n"
      "(Download history  \xB7  Generated 14/03/2025 09:26) Tj\nET\n"
      "1.000 0.900 0.880 rg\nBT\n/F1 9.0 Tf\n489.0 790.0 Td\n(Page 3) Tj\nET\n"
      "0.170 0.150 0.130 rg\n36.0 712.0 523.0 22.0 re f\n"
      "1.000 1.000 1.000 rg\nBT\n/F2 8.0 Tf\n44.0 720.0 Td\n(#) Tj\nET\n"
      "1.000 1.000 1.000 rg\nBT\n/F2 8.0 Tf\n72.0 720.0 Td\n(VIDEO TITLE) Tj\nET\n"
      "1.000 1.000 1.000 rg\nBT\n/F2 8.0 Tf\n340.0 720.0 Td\n(STATUS) Tj\nET\n"
      "1.000 1.000 1.000 rg\nBT\n/F2 8.0 Tf\n432.0 720.0 Td\n(DATE / TIME) Tj\nET\n"
      "0.450 0.420 0.380 rg\nBT\n/F1 8.0 Tf\n36.0 28.0 Td\n(57 video\\(s\\)  \xB7  Halvexa) "
      "Tj\nET\n";
  EXPECT_EQ(c, expected);
}

TEST(HistoryReport, EmptyHistoryHasOnePageWithTheNotice) {
  const std::string pdf = build_history_pdf({}, kNow);
  auto pages = streams(pdf);
  ASSERT_EQ(pages.size(), 1u);
  std::string expected;
  // The header's exact output is pinned by the PageHeader test, so only the body is spelled out
  // here. The notice box ends at 672 + 40 = 712, right under the table head.
  pdf_page_header(expected, 1, 0, "14/03/2025 09:26");
  expected +=
      "0.980 0.960 0.930 rg\n36.0 672.0 523.0 40.0 re f\n"
      "0.350 0.320 0.280 rg\nBT\n/F1 11.0 Tf\n48.0 688.0 Td\n(No downloads in history.) Tj\nET\n";
  EXPECT_EQ(pages[0], expected);
}

TEST(HistoryReport, DrawsOneRow) {
  auto item = entry("  Tom (live) \xE2\x82\xAC  ", DownloadStatus::Failed, "2025-03-14T09:26:53Z");
  auto pages = streams(build_history_pdf({item}, kNow));
  ASSERT_EQ(pages.size(), 1u);
  std::string expected;
  pdf_page_header(expected, 1, 1, "14/03/2025 09:26");
  // A one-line row is 28 high and hangs from 712, so its bottom is 684 and its text sits at 712 -
  // 16 = 696. The border is drawn last so that no fill covers it.
  expected +=
      "1.000 1.000 1.000 rg\n36.0 684.0 523.0 28.0 re f\n"
      "0.350 0.320 0.280 rg\nBT\n/F1 9.0 Tf\n44.0 696.0 Td\n(1) Tj\nET\n"
      "0.170 0.150 0.130 rg\nBT\n/F2 10.0 Tf\n72.0 696.0 Td\n(Tom \\(live\\) \x80) Tj\nET\n"
      "0.770 0.270 0.240 rg\n340.0 691.0 76.0 16.0 re f\n"
      "1.000 1.000 1.000 rg\nBT\n/F2 8.0 Tf\n346.0 696.0 Td\n(FAILED) Tj\nET\n"
      "0.280 0.260 0.240 rg\nBT\n/F1 9.0 Tf\n432.0 696.0 Td\n(14/03/2025 09:26) Tj\nET\n"
      "0.860 0.810 0.760 RG\n0.4 w\n36.0 684.0 523.0 28.0 re S\n";
  EXPECT_EQ(pages[0], expected);
}

TEST(HistoryReport, BadgesByStatus) {
  struct Case {
    DownloadStatus status;
    std::string label, color;
  };
  // Nine statuses share five labels: a skipped download counts as downloaded, and the four working
  // states all read IN PROGRESS.
  const Case cases[] = {
      {DownloadStatus::Completed, "DOWNLOADED", "0.180 0.490 0.330"},
      {DownloadStatus::Skipped, "DOWNLOADED", "0.180 0.490 0.330"},
      {DownloadStatus::Failed, "FAILED", "0.770 0.270 0.240"},
      {DownloadStatus::Cancelled, "CANCELLED", "0.450 0.420 0.380"},
      {DownloadStatus::Paused, "PAUSED", "0.790 0.550 0.080"},
      {DownloadStatus::Queued, "IN PROGRESS", "0.250 0.400 0.620"},
      {DownloadStatus::Preparing, "IN PROGRESS", "0.250 0.400 0.620"},
      {DownloadStatus::Downloading, "IN PROGRESS", "0.250 0.400 0.620"},
      {DownloadStatus::Merging, "IN PROGRESS", "0.250 0.400 0.620"},
  };
  for (const auto& c : cases) {
    // at(0) throws when there is no page, which fails the test instead of reading past the end.
    auto page = streams(build_history_pdf({entry("t", c.status)}, kNow)).at(0);
    EXPECT_NE(page.find(c.color + " rg\n340.0 691.0 76.0 16.0 re f\n"), std::string::npos)
        << c.label;
    EXPECT_NE(page.find("346.0 696.0 Td\n(" + c.label + ") Tj\n"), std::string::npos) << c.label;
  }
}

TEST(HistoryReport, RowHeightsFollowTheLineCount) {
  // Two such words need 61 bytes, over the limit of 42, so each word takes its own line.
  const std::string word(30, 'w');
  auto pages = streams(build_history_pdf(
      {entry("one"), entry(word + " " + word), entry(word + " " + word + " " + word)}, kNow));
  ASSERT_EQ(pages.size(), 1u);
  const std::string& p = pages[0];
  EXPECT_NE(p.find("1.000 1.000 1.000 rg\n36.0 684.0 523.0 28.0 re f\n"), std::string::npos);
  EXPECT_NE(p.find("0.980 0.940 0.910 rg\n36.0 644.0 523.0 40.0 re f\n"), std::string::npos);
  EXPECT_NE(p.find("1.000 1.000 1.000 rg\n36.0 592.0 523.0 52.0 re f\n"), std::string::npos);
  // Lines of the third row step down by 12 from its top at 644.
  for (const char* line : {"72.0 628.0 Td", "72.0 616.0 Td", "72.0 604.0 Td"})
    EXPECT_NE(p.find(line), std::string::npos) << line;
}

TEST(HistoryReport, TwentyThreeRowsFitOnAPage) {
  const std::string pdf = build_history_pdf(entries(24), kNow);
  auto pages = streams(pdf);
  ASSERT_EQ(pages.size(), 2u);
  // Only row borders end in " re S"; the header's icon is stroked with path lines, so this counts
  // rows.
  EXPECT_EQ(count(pages[0], " re S\n"), 23u);
  // 23 rows use 644 points and end at 712 - 644 = 68. Another would end at 40, below the margin at
  // 48.
  EXPECT_NE(pages[0].find("36.0 68.0 523.0 28.0 re S\n"), std::string::npos);
  EXPECT_EQ(count(pages[1], " re S\n"), 1u);
  EXPECT_NE(pages[1].find("(Page 2) Tj"), std::string::npos);
  EXPECT_NE(pages[1].find("(24 video\\(s\\)  \xB7  Halvexa) Tj"), std::string::npos);
  // Row number and tint follow the position in the whole history, not on the page: row 24 is
  // tinted although it comes first here.
  EXPECT_NE(pages[1].find("0.980 0.940 0.910 rg\n36.0 684.0 523.0 28.0 re f\n"
                          "0.350 0.320 0.280 rg\nBT\n/F1 9.0 Tf\n44.0 696.0 Td\n(24) Tj\n"),
            std::string::npos);
  // An exactly full page must not open an empty one after it.
  EXPECT_EQ(streams(build_history_pdf(entries(23), kNow)).size(), 1u);
}

TEST(ReportTitle, BreaksWordsWiderThanTheColumn) {
  // 43 "W" (9.44 points each) are 406 points; the column holds 27 of them.
  const std::string wide(43, 'W');
  // The 16 letters left over from the broken word act like any line start, so "b" still joins
  // them.
  EXPECT_EQ(wrap_report_title("a " + wide + " b"),
            (std::vector<std::string>{"a", std::string(27, 'W'), std::string(16, 'W') + " b"}));
  // Narrow letters of the same length fit and stay whole.
  EXPECT_EQ(wrap_report_title(std::string(43, 'i')),
            std::vector<std::string>{std::string(43, 'i')});
  // Pieces break between characters, never inside one.
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\xC3\x89";  // 60 "E" with acute, 667 each
  // At 10 points each letter is 6.67 wide: 38 take 253.5 points and fit, a 39th would make 260.1
  // and does not. Sizes are doubled because each letter is two bytes.
  auto lines = wrap_report_title(accents);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 2u * 38);
  EXPECT_EQ(lines[1].size(), 2u * 22);
}

TEST(ReportTitle, CutsWhatOnePageCannotHoldWithAnEllipsis) {
  std::string huge;
  for (int i = 0; i < 60; ++i) huge += std::string(42, 'h') + " ";  // 60 lines
  auto lines = wrap_report_title(huge);
  // The limit comes from the page: 28 + 53 * 12 = 664 points, the full height between table head
  // and bottom margin.
  ASSERT_EQ(lines.size(), 54u);
  // Only the last kept line is shortened; the one before it stays whole.
  EXPECT_EQ(lines[52], std::string(42, 'h'));
  // 42 "h" are 256.6 points: two go to make room for the ellipsis (10 points).
  EXPECT_EQ(lines[53], std::string(40, 'h') + "\xE2\x80\xA6");
  std::string just_fits;
  // 53 lines of "a" and one of "x" make exactly 54, so nothing is cut and no ellipsis appears.
  for (int i = 0; i < 53; ++i) just_fits += std::string(40, 'a') + " ";
  just_fits += std::string(43, 'x');
  EXPECT_EQ(wrap_report_title(just_fits).size(), 54u);
  EXPECT_EQ(wrap_report_title(just_fits).back(), std::string(43, 'x'));
}

TEST(HistoryReport, OversizedTitlesAreCutToOnePage) {
  std::string huge;
  for (int i = 0; i < 60; ++i) huge += std::string(42, 'h') + " ";
  auto pages = streams(build_history_pdf({entry(huge), entry(huge), entry("small")}, kNow));
  // Each huge title fills a page by itself, which pushes the small one to the top of a third.
  ASSERT_EQ(pages.size(), 3u);
  // 54 lines: 664 points from the table head down to the bottom margin.
  EXPECT_NE(pages[0].find("36.0 48.0 523.0 664.0 re S\n"), std::string::npos);
  // \x85 is the ellipsis in the encoding the fonts use.
  EXPECT_NE(pages[0].find("(" + std::string(40, 'h') + "\x85) Tj"), std::string::npos);
  EXPECT_EQ(count(pages[1], " re S\n"), 1u);
  EXPECT_NE(pages[2].find("36.0 684.0 523.0 28.0 re S\n"), std::string::npos);
  // The footer and the badge stay on the page.
  EXPECT_NE(pages[0].find("36.0 28.0 Td\n(3 video"), std::string::npos);
  // The badge keeps to the row's bottom edge, 7 points above it: 48 + 7 = 55 here, 684 + 7 = 691
  // in a one-line row.
  EXPECT_NE(pages[0].find("340.0 55.0 76.0 16.0 re f\n"), std::string::npos);
}

TEST(AssemblePdf, NumbersObjectsAndPointsTheCrossReferenceAtThem) {
  // Objects 1 and 2 are the catalog and the page tree, then come a page and its content for each
  // page, then the two fonts. One page gives 6 objects and two give 8; /Size is one more, for the
  // free entry 0.
  const std::string one = assemble_pdf({"0 0 m\n"});
  // The offsets count bytes: the first line is 9 long, so object 1 starts at 9. /Length 6 covers
  // "0 0 m" and its newline, but not the newline added before endstream.
  EXPECT_EQ(one,
            "%PDF-1.4\n"
            "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
            "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
            "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>\nendobj\n"
            "4 0 obj\n<< /Length 6 >>\nstream\n0 0 m\n\nendstream\nendobj\n"
            "5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
            "/Encoding /WinAnsiEncoding >>\nendobj\n"
            "6 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold "
            "/Encoding /WinAnsiEncoding >>\nendobj\n"
            "xref\n0 7\n0000000000 65535 f \n"
            "0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \n"
            "0000000251 00000 n \n0000000306 00000 n \n0000000403 00000 n \n"
            "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n505\n%%EOF\n");

  const std::string two = assemble_pdf({"a\n", "bb\n"});
  EXPECT_NE(two.find("<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"), std::string::npos);
  EXPECT_NE(two.find("/Contents 4 0 R /Resources << /Font << /F1 7 0 R /F2 8 0 R"),
            std::string::npos);
  EXPECT_NE(two.find("5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                     "/Contents 6 0 R /Resources << /Font << /F1 7 0 R /F2 8 0 R"),
            std::string::npos);
  EXPECT_NE(two.find("7 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "),
            std::string::npos);
  EXPECT_NE(two.find("trailer\n<< /Size 9 /Root 1 0 R >>"), std::string::npos);

  for (const std::string* pdf : {&one, &two}) {
    // The leading newline avoids a match inside "startxref". If nothing is found, npos + 1 wraps
    // to 0, which the next check catches.
    const size_t xref = pdf->find("\nxref\n") + 1;
    ASSERT_NE(xref, 0u);
    EXPECT_NE(pdf->find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
    const size_t objects = pdf == &one ? 7 : 9;
    for (size_t i = 1; i < objects; ++i) {
      // Every table entry is exactly 20 bytes, so entry i can be reached by multiplying. The
      // sample text only supplies the length of the table's heading, the same for "0 7".
      const size_t entry_at = xref + std::string("xref\n0 9\n").size() + 20 * i;
      const size_t offset = std::stoul(pdf->substr(entry_at, 10));
      // The 7 is the length of " 0 obj" with its newline.
      EXPECT_EQ(pdf->substr(offset, std::to_string(i).size() + 7), std::to_string(i) + " 0 obj\n")
          << "object " << i;
      EXPECT_TRUE(offset == 9 || (*pdf)[offset - 1] == '\n');
    }
  }
}

// Reports whose bytes are fixed: compared with the files in fixtures/pdf.
TEST(HistoryReport, MatchesTheGoldenFiles) {
  // 25 rows spill onto a second page. The first five are changed to bring in encoding, a blank
  // title, wrapping, an unreadable time and other badges.
  std::vector<HistoryItem> items = entries(25);
  items[0] = entry("Caf\xC3\xA9 (Official) \xE2\x80\x94 \xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC",
                   DownloadStatus::Skipped, "2025-12-31T23:59:59.5-05:00");
  items[1] = entry("", DownloadStatus::Failed, "2025-03-14T09:26:53");
  items[2] = entry("A rather long title that needs two lines to be shown in full",
                   DownloadStatus::Cancelled, "2025-03-14 9h");
  items[3].status = DownloadStatus::Paused;
  items[4].status = DownloadStatus::Downloading;
  const std::pair<std::string, std::string> golden[] = {
      {"history-empty.pdf", build_history_pdf({}, kNow)},
      {"history-two-pages.pdf", build_history_pdf(items, kNow)},
  };
  for (const auto& [name, bytes] : golden) {
    const stdfs::path path = stdfs::path(HALVEXA_FIXTURES_DIR) / "pdf" / name;
    // Setting this variable, to whatever value, rewrites the stored files first, so the comparison
    // then passes; look over the new files before keeping them.
    if (std::getenv("HALVEXA_UPDATE_GOLDEN")) {
      ASSERT_TRUE(fs::atomic_write_file(path, bytes).ok());
    }
    auto stored = fs::read_file(path);
    ASSERT_TRUE(stored.ok()) << name;
    // A plain truth check keeps whole PDF files out of the failure message.
    EXPECT_TRUE(*stored == bytes) << name << " differs from the report built now";
  }
}

TEST(WriteHistoryPdf, WritesAReportThatPdfToolsRead) {
  testing::TempDir tmp;
  // Pointing HOME at the temporary folder lets save_history and write_history_pdf meet in the same
  // place, away from the real user's history.
  Env env = env_from_map({{"HOME", tmp.path().string()}});
  std::vector<HistoryItem> stored = {
      entry("Caf\xC3\xA9 \xE2\x82\xAC night", DownloadStatus::Completed,
            "2025-03-14T09:26:53.120+01:00"),
      entry("Broken upload", DownloadStatus::Failed, "2024-11-02T18:05:00Z"),
      entry("Stopped one", DownloadStatus::Cancelled, "2024-01-09T07:00:00-03:00")};
  ASSERT_TRUE(save_history(env, stored).ok());
  // The folders new and folder do not exist yet; writing the report has to create them.
  const stdfs::path target = tmp.path() / "new/folder/report.pdf";
  ASSERT_TRUE(write_history_pdf(env, target).ok());

  // Needs qpdf and pdftotext on PATH; without them the status is not 0 and the test fails.
  auto check = run({"qpdf", "--check", target.string()});
  EXPECT_EQ(check.status, 0) << check.out;
  // The final "-" sends the text to standard output, where run() collects it.
  auto text = run({"pdftotext", "-enc", "UTF-8", target.string(), "-"});
  ASSERT_EQ(text.status, 0);
  for (const char* expected :
       {"Halvexa Videos Report", "Caf\xC3\xA9 \xE2\x82\xAC night", "Broken upload", "Stopped one",
        "DOWNLOADED", "FAILED", "CANCELLED", "14/03/2025 09:26", "02/11/2024 18:05",
        "09/01/2024 07:00", "3 video(s)", "Page 1", "VIDEO TITLE"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
}

TEST(WriteHistoryPdf, ReportsFileSystemFailures) {
  testing::TempDir tmp;
  Env env = env_from_map({{"HOME", tmp.path().string()}});
  ASSERT_TRUE(fs::atomic_write_file(tmp.path() / "file", "x").ok());
  // The parent of the target is a regular file, so no folder can be made there.
  auto under_file = write_history_pdf(env, tmp.path() / "file" / "report.pdf");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().kind, ErrorKind::Io);
  // The target is itself an existing folder, so the finished report cannot take its place.
  auto onto_folder = write_history_pdf(env, tmp.path());
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace halvexa
