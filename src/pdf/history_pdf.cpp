/*
 * Lays out download history entries as table rows and builds the complete PDF in one string, which
 * it can also write to disk. A title is wrapped first, because its line count sets the row height,
 * and that height decides whether the row starts a new page. The drawing helpers append operators
 * to the current page's content string; each finished string moves into a list, which is finally
 * wrapped in numbered objects with a table of byte offsets. Coordinates are in points from the
 * lower-left corner, so rows advance by lowering y.
 */
#include "pdf/history_pdf.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"

namespace halvexa {

namespace {

struct Rgb {
  float r, g, b;
};

constexpr Rgb kWhite{1.0f, 1.0f, 1.0f};
constexpr Rgb kBrand{0.77f, 0.27f, 0.24f};
constexpr Rgb kDark{0.17f, 0.15f, 0.13f};
constexpr Rgb kLogo{0.91f, 0.37f, 0.33f};
constexpr Rgb kOnBrand{1.0f, 0.9f, 0.88f};
constexpr Rgb kMuted{0.45f, 0.42f, 0.38f};
constexpr Rgb kRowNumber{0.35f, 0.32f, 0.28f};
constexpr Rgb kRowTint{0.98f, 0.94f, 0.91f};
constexpr Rgb kDateText{0.28f, 0.26f, 0.24f};
constexpr Rgb kBorder{0.86f, 0.81f, 0.76f};
constexpr Rgb kEmptyBox{0.98f, 0.96f, 0.93f};

constexpr float kPageWidth = 595.0f;
constexpr float kPageHeight = 842.0f;
// Rows start here, at the lower edge of the caption bar that pdf_page_header fills from y 712 to
// 734, so both must move together.
constexpr float kTableTop = 712.0f;
constexpr float kBottomMargin = 48.0f;
// Counts UTF-8 bytes, not characters: an accented letter such as U+00E9 uses two of the 42.
constexpr std::size_t kLineBytes = 42;
constexpr float kTitleSize = 10.0f;
// The title column runs from x 72 to the status badge at 340; a word wider
// than this (8 points kept clear of the badge) is broken.
constexpr float kTitleColumnWidth = 260.0f;
// The most title lines a row can have and still fit between the table head
// and the bottom margin: 12 points a line plus 16.
constexpr std::size_t kMaxTitleLines =
    static_cast<std::size_t>((kTableTop - kBottomMargin - 16.0f) / 12.0f);

// White strokes: a downward arrow above an open tray.
constexpr std::string_view kLogoStrokes =
    "q 1 1 1 RG 2 w 1 J 1 j\n"
    "50 821 m 50 808 l\n"
    "45 813 m 50 808 l 55 813 l\n"
    "42 807 m 42 802 l 58 802 l 58 807 l S Q\n";

// Numbers are written with to_chars so that no locale can change the
// decimal separator.
void put_fixed(std::string& out, float v, int digits) {
  if (v == 0.0f) v = 0.0f;  // never "-0.0"
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  out.append(buf, res.ptr);
}

template <class I>
void put_int(std::string& out, I v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void put_coords(std::string& out, std::initializer_list<float> values) {
  bool first = true;
  for (float v : values) {
    if (!first) out += ' ';
    first = false;
    put_fixed(out, v, 1);
  }
}

// `op` decides what the colour applies to: "rg" sets fills and text, "RG" sets strokes. It stays
// in force for later operators, which is why pdf_fill_rect and pdf_text each set their own colour
// first.
void put_color(std::string& out, Rgb c, std::string_view op) {
  put_fixed(out, c.r, 3);
  out += ' ';
  put_fixed(out, c.g, 3);
  out += ' ';
  put_fixed(out, c.b, 3);
  out += ' ';
  out += op;
  out += '\n';
}

void fill(std::string& content, float x, float y, float w, float h, Rgb c) {
  pdf_fill_rect(content, x, y, w, h, c.r, c.g, c.b);
}

void text_run(std::string& content, PdfFont font, float size, float x, float y, std::string_view s,
              Rgb c) {
  pdf_text(content, font, size, x, y, s, c.r, c.g, c.b);
}

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page has no character.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char winansi_byte(char32_t cp) {
  if (cp >= 0x20 && cp <= 0x7E) return static_cast<char>(cp);
  // U+0080 to U+00A0 and the soft hyphen U+00AD become "?", like every
  // character the code page lacks.
  if (cp >= 0xA1 && cp <= 0xFF && cp != 0xAD) return static_cast<char>(cp);
  // The position in the table gives the byte: U+20AC is entry 0 and becomes 0x80, U+2026 is entry
  // 5 and becomes 0x85. The zero entries cannot match, since cp is at least 0x100 here.
  if (cp >= 0x100) {
    for (unsigned i = 0; i < 32; ++i)
      if (kCp1252High[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Advance widths of Helvetica-Bold in thousandths of the font size, for the
// WinAnsi bytes 0x20 to 0xFF (0 where the code page has no character).
constexpr unsigned short kBoldWidths[224] = {
    278, 333, 474, 556, 556, 889,  722,  238,  333, 333,  389, 584, 278,  333, 278, 278,  // 0x20
    556, 556, 556, 556, 556, 556,  556,  556,  556, 556,  333, 333, 584,  584, 584, 611,  // 0x30
    975, 722, 722, 722, 722, 667,  611,  778,  722, 278,  556, 722, 611,  833, 722, 778,  // 0x40
    667, 778, 722, 667, 611, 722,  667,  944,  667, 667,  611, 333, 278,  333, 584, 556,  // 0x50
    333, 556, 611, 556, 611, 556,  333,  611,  611, 278,  278, 556, 278,  889, 611, 611,  // 0x60
    611, 611, 389, 556, 333, 611,  556,  778,  556, 556,  500, 389, 280,  389, 584, 0,    // 0x70
    556, 0,   278, 556, 500, 1000, 556,  556,  333, 1000, 667, 333, 1000, 0,   611, 0,    // 0x80
    0,   278, 278, 500, 500, 350,  556,  1000, 333, 1000, 556, 333, 944,  0,   500, 667,  // 0x90
    278, 333, 556, 556, 556, 556,  280,  556,  333, 737,  370, 556, 584,  333, 737, 333,  // 0xA0
    400, 584, 333, 333, 333, 611,  556,  278,  333, 333,  365, 556, 834,  834, 834, 611,  // 0xB0
    722, 722, 722, 722, 722, 722,  1000, 722,  667, 667,  667, 667, 278,  278, 278, 278,  // 0xC0
    722, 722, 778, 778, 778, 778,  778,  584,  778, 722,  722, 722, 722,  667, 667, 611,  // 0xD0
    556, 556, 556, 556, 556, 556,  889,  556,  556, 556,  556, 556, 278,  278, 278, 278,  // 0xE0
    611, 611, 611, 611, 611, 611,  611,  584,  611, 611,  611, 611, 611,  556, 611, 556,  // 0xF0
};

// The width in points of a title run (F2, 10 points) as the viewer sets it.
float title_width(std::string_view utf8) {
  // Widths add up as whole thousandths and are scaled once at the end: "AB" is 722 + 722 = 1444,
  // or 14.44 points. winansi_byte returns nothing below 0x20, so the table index stays within 0 to
  // 223.
  unsigned thousandths = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    auto b = static_cast<unsigned char>(winansi_byte(text::decode_utf8(utf8, pos)));
    thousandths += kBoldWidths[b - 0x20];
  }
  return static_cast<float>(thousandths) * kTitleSize / 1000.0f;
}

// Splits a word that is wider than the title column into pieces that fit,
// between characters.
std::vector<std::string> break_wide_word(std::string_view word) {
  // A non-empty word gives at least one piece, and wrap_report_title relies on that when it takes
  // the last one. Forty "W" at 9.44 points each become pieces of 27 and 13, because 28 would need
  // 264.32 of the 260 points.
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t pos = 0;
  while (pos < word.size()) {
    std::size_t start = pos;
    // Called only to move pos past one character, so that a piece never ends inside a UTF-8
    // sequence.
    text::decode_utf8(word, pos);
    std::string_view ch = word.substr(start, pos - start);
    // The check for an empty piece keeps an empty string from being stored before the first
    // character.
    if (!piece.empty() && title_width(piece) + title_width(ch) > kTitleColumnWidth) {
      pieces.push_back(std::move(piece));
      piece.clear();
    }
    piece += ch;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// The last line that a page can hold, ended by an ellipsis that fits.
std::string with_ellipsis(std::string line) {
  constexpr std::string_view kEllipsis = "\u2026";
  // The ellipsis is 10 points wide, so the text before it may take 250. A line of 27 "W" (254.88
  // points) loses one character and ends at 245.44.
  while (!line.empty() && title_width(line) + title_width(kEllipsis) > kTitleColumnWidth) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, so that a whole character is
    // removed and the line stays valid UTF-8.
    std::size_t cut = line.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.erase(cut);
  }
  // Drops spaces left before the ellipsis. If nothing but spaces remains, npos + 1 wraps to 0 and
  // the line is emptied.
  line.erase(line.find_last_not_of(' ') + 1);
  line += kEllipsis;
  return line;
}

struct Badge {
  // Only a view, so it must point at text that outlives the badge; badge_for uses string literals.
  std::string_view label;
  Rgb color;
};

Badge badge_for(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::Completed:
    case DownloadStatus::Skipped:
      return {"DOWNLOADED", {0.18f, 0.49f, 0.33f}};
    case DownloadStatus::Failed:
      return {"FAILED", {0.77f, 0.27f, 0.24f}};
    case DownloadStatus::Cancelled:
      return {"CANCELLED", {0.45f, 0.42f, 0.38f}};
    case DownloadStatus::Paused:
      return {"PAUSED", {0.79f, 0.55f, 0.08f}};
    // Every status not named above ends up here, so a newly added one is shown as in progress
    // until it gets its own case.
    default:
      return {"IN PROGRESS", {0.25f, 0.40f, 0.62f}};
  }
}

// --- dates ---

bool read_digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  // Requires exactly n digits starting at `at`; on failure `out` keeps its old value.
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!text::is_ascii_digit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// `month` must be 1 to 12, because it indexes the table. The leap rule gives February 29 days in
// 2000 and 2024 but 28 in 1900.
int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

struct WallTime {
  int year, month, day, hour, minute, second;
};

bool valid(const WallTime& t) {
  // The month is tested before days_in_month uses it as an index, so the order of these conditions
  // matters. Hour, minute and second have no lower bound check because read_number cannot produce
  // a negative value. Second 60 admits a leap second.
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in_month(t.year, t.month) &&
         t.hour <= 23 && t.minute <= 59 && t.second <= 60;
}

std::string report_form(const WallTime& t) {
  auto two = [](std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
  };
  std::string out;
  two(out, t.day);
  out += '/';
  two(out, t.month);
  out += '/';
  // The year is written as two pairs: 2024 gives 20 and 24. A year below 1000 keeps its leading
  // zeros.
  two(out, t.year / 100);
  two(out, t.year % 100);
  out += ' ';
  two(out, t.hour);
  out += ':';
  two(out, t.minute);
  return out;
}

// One to `max` digits.
bool read_number(std::string_view s, std::size_t& pos, std::size_t max, int& out) {
  // Leaves pos after the last digit taken, even when more digits follow. With max 2, "123" reads
  // 12 and stops at the "3", which the caller's next check then rejects.
  std::size_t start = pos;
  int v = 0;
  while (pos < s.size() && pos - start < max && text::is_ascii_digit(s[pos])) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  out = v;
  return pos > start;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// "%Y-%m-%d %H:%M:%S" and nothing else.
bool parse_plain_date_time(std::string_view s, WallTime& t) {
  std::size_t pos = 0;
  if (!read_digits(s, 0, 4, t.year)) return false;
  pos = 4;
  // Fields after the year may have one digit, so "2024-3-7 9:05:00" is accepted and later printed
  // as "07/03/2024 09:05". On failure `t` may be partly filled and must not be used.
  if (!expect(s, pos, '-') || !read_number(s, pos, 2, t.month) || !expect(s, pos, '-') ||
      !read_number(s, pos, 2, t.day) || !expect(s, pos, ' ') || !read_number(s, pos, 2, t.hour) ||
      !expect(s, pos, ':') || !read_number(s, pos, 2, t.minute) || !expect(s, pos, ':') ||
      !read_number(s, pos, 2, t.second))
    return false;
  // Text left after the seconds, such as a fraction or a zone, makes the parse fail.
  return pos == s.size() && valid(t);
}

bool char_boundary(std::string_view s, std::size_t i) {
  // The end of the text counts as a boundary, which lets a 16-byte text pass the check at offset
  // 16.
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

void pdf_fill_rect(std::string& content, float x, float y, float width, float height, float r,
                   float g, float b) {
  put_color(content, {r, g, b}, "rg");
  put_coords(content, {x, y, width, height});
  content += " re f\n";
}

std::string pdf_encode_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = text::decode_utf8(text, pos);
    char c = winansi_byte(cp);
    // A bare parenthesis or backslash would change where the PDF string ends or how it is read.
    // Escaping follows the mapping to WinAnsi, so it works on the bytes that are really written.
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void pdf_text(std::string& content, PdfFont font, float size, float x, float y,
              std::string_view text, float r, float g, float b) {
  put_color(content, {r, g, b}, "rg");
  content += "BT\n";
  content += font == PdfFont::F1 ? "/F1 " : "/F2 ";
  put_fixed(content, size, 1);
  content += " Tf\n";
  // BT resets the text position, so this Td acts as an absolute position on the page and does not
  // build on an earlier run.
  put_coords(content, {x, y});
  content += " Td\n(";
  content += pdf_encode_text(text);
  content += ") Tj\nET\n";
}

void pdf_page_header(std::string& content, unsigned page, unsigned total,
                     std::string_view generated) {
  // The band ends exactly at the page top: 764 + 78 = 842.
  fill(content, 0, 764, kPageWidth, 78, kBrand);
  fill(content, 0, 760, kPageWidth, 4, kDark);
  fill(content, 36, 798, 28, 28, kLogo);
  content += kLogoStrokes;
  text_run(content, PdfFont::F2, 20, 76, 810, "Halvexa Videos Report", kWhite);
  std::string subtitle = "Download history  \u00B7  Generated ";
  subtitle += generated;
  text_run(content, PdfFont::F1, 10, 36, 790, subtitle, kOnBrand);
  std::string page_text = "Page ";
  put_int(page_text, page);
  text_run(content, PdfFont::F1, 9, 489, 790, page_text, kOnBrand);
  fill(content, 36, 712, 523, 22, kDark);
  text_run(content, PdfFont::F2, 8, 44, 720, "#", kWhite);
  text_run(content, PdfFont::F2, 8, 72, 720, "VIDEO TITLE", kWhite);
  text_run(content, PdfFont::F2, 8, 340, 720, "STATUS", kWhite);
  text_run(content, PdfFont::F2, 8, 432, 720, "DATE / TIME", kWhite);
  std::string footer;
  put_int(footer, total);
  footer += " video(s)  \u00B7  Halvexa";
  text_run(content, PdfFont::F1, 8, 36, 28, footer, kMuted);
}

std::vector<std::string> wrap_report_title(std::string_view title) {
  std::string_view trimmed = text::trim(title);
  if (trimmed.empty()) trimmed = "Untitled video";
  std::vector<std::string> lines;
  std::string current;
  auto add_word = [&](std::string_view word) {
    if (word.empty()) return;
    // Tested by width before the byte limit applies, since a word of fewer than 42 bytes can still
    // be wider than the column. The line in progress is closed first, and the last piece stays in
    // `current` so that following words can join it.
    if (title_width(word) > kTitleColumnWidth) {
      std::vector<std::string> pieces = break_wide_word(word);
      if (!current.empty()) lines.push_back(std::move(current));
      for (std::size_t i = 0; i + 1 < pieces.size(); ++i) lines.push_back(std::move(pieces[i]));
      current = std::move(pieces.back());
      return;
    }
    if (current.empty()) {
      current = word;
    } else if (current.size() + 1 + word.size() <= kLineBytes) {
      current += ' ';
      current += word;
    } else {
      lines.push_back(std::move(current));
      current = word;
    }
  };
  std::size_t pos = 0;
  std::size_t word_start = 0;
  while (pos < trimmed.size()) {
    std::size_t at = pos;
    char32_t cp = text::decode_utf8(trimmed, pos);
    // `at` is where the space begins and pos is just after it, so the space itself belongs to no
    // word. Consecutive spaces produce empty words, which add_word ignores.
    if (text::is_unicode_space(cp)) {
      add_word(trimmed.substr(word_start, at - word_start));
      word_start = pos;
    }
  }
  add_word(trimmed.substr(word_start));
  // The result has at least one line, even if no word was found; the row height and with_ellipsis
  // below depend on it.
  if (!current.empty() || lines.empty()) lines.push_back(std::move(current));
  if (lines.size() > kMaxTitleLines) {
    lines.resize(kMaxTitleLines);
    lines.back() = with_ellipsis(std::move(lines.back()));
  }
  return lines;
}

std::string format_report_date(std::string_view text) {
  // Tries the strictest readings first: the shared parser, then the plain form with "T" read as a
  // space. Only when both refuse is the text cut up by position, and text that does not suit that
  // either is returned unchanged.
  if (auto f = parse_time_fields(text))
    return report_form({f->year, f->month, f->day, f->hour, f->minute, f->second});
  WallTime t{};
  std::string spaced(text);
  for (char& c : spaced)
    if (c == 'T') c = ' ';
  if (parse_plain_date_time(spaced, t)) return report_form(t);
  // Rearranges bytes without checking that they are digits or in range: if both parsers refuse
  // "2024-13-40 09:05:00", it comes out as "40/13/2024 09:05". The length test keeps each substr
  // below in bounds.
  if (text.size() >= 16 && text[4] == '-') {
    // Bytes 0-3, 5-6 and 8-9 must be whole characters; otherwise the text
    // is shown as it is.
    for (std::size_t cut : {std::size_t{5}, std::size_t{7}, std::size_t{8}, std::size_t{10}})
      if (!char_boundary(text, cut)) return std::string(text);
    std::string out;
    out += text.substr(8, 2);
    out += '/';
    out += text.substr(5, 2);
    out += '/';
    out += text.substr(0, 4);
    out += ' ';
    if (char_boundary(text, 11) && char_boundary(text, 16))
      out += text.substr(11, 5);
    else
      out += "00:00";
    return out;
  }
  return std::string(text);
}

std::string assemble_pdf(const std::vector<std::string>& pages) {
  // Object 1 is the catalog and 2 the page tree; page k is object 2k + 3 and its content 2k + 4,
  // with the fonts last. For two pages that gives pages 3 and 5, contents 4 and 6, fonts 7 and 8.
  // The count of 9 includes the reserved object 0.
  const std::size_t n = pages.size();
  const std::size_t font_regular = 2 * n + 3;
  const std::size_t font_bold = 2 * n + 4;
  const std::size_t object_count = 2 * n + 5;

  std::size_t total_content = 0;
  for (const auto& p : pages) total_content += p.size();
  std::string out;
  out.reserve(total_content + 400 * n + 1024);
  std::vector<std::size_t> offsets(object_count, 0);

  auto begin_object = [&](std::size_t number) {
    // The offset must be taken before the object number is written, and nothing may be inserted
    // earlier in `out` afterwards, or the table would point to the wrong bytes. Object 1 starts at
    // 9, right after the 9-byte header line.
    offsets[number] = out.size();
    put_int(out, number);
    out += " 0 obj\n";
  };
  auto end_object = [&] { out += "\nendobj\n"; };

  out += "%PDF-1.4\n";

  begin_object(1);
  out += "<< /Type /Catalog /Pages 2 0 R >>";
  end_object();

  begin_object(2);
  out += "<< /Type /Pages /Kids [";
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0) out += ' ';
    put_int(out, 2 * k + 3);
    out += " 0 R";
  }
  out += "] /Count ";
  put_int(out, n);
  out += " >>";
  end_object();

  for (std::size_t k = 0; k < n; ++k) {
    begin_object(2 * k + 3);
    out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    put_fixed(out, kPageWidth, 0);
    out += ' ';
    put_fixed(out, kPageHeight, 0);
    out += "] /Contents ";
    put_int(out, 2 * k + 4);
    out += " 0 R /Resources << /Font << /F1 ";
    put_int(out, font_regular);
    out += " 0 R /F2 ";
    put_int(out, font_bold);
    out += " 0 R >> >> >>";
    end_object();

    begin_object(2 * k + 4);
    out += "<< /Length ";
    // The exact byte count of the content; the line break written before "endstream" is not part
    // of it.
    put_int(out, pages[k].size());
    out += " >>\nstream\n";
    out += pages[k];
    out += "\nendstream";
    end_object();
  }

  begin_object(font_regular);
  out += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  end_object();
  begin_object(font_bold);
  out += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
  end_object();

  const std::size_t xref = out.size();
  out += "xref\n0 ";
  put_int(out, object_count);
  out += "\n0000000000 65535 f \n";
  for (std::size_t i = 1; i < object_count; ++i) {
    std::string digits;
    put_int(digits, offsets[i]);
    // Each entry must be exactly 20 bytes, as readers compute its position: 10 digits padded with
    // zeros, then the 10 bytes of " 00000 n \n". Offset 9 is written as 0000000009.
    out.append(digits.size() < 10 ? 10 - digits.size() : 0, '0');
    out += digits;
    out += " 00000 n \n";
  }
  out += "trailer\n<< /Size ";
  put_int(out, object_count);
  out += " /Root 1 0 R >>\nstartxref\n";
  put_int(out, xref);
  out += "\n%%EOF\n";
  return out;
}

std::string build_history_pdf(const std::vector<HistoryItem>& items) {
  return build_history_pdf(items, now_time_text());
}

std::string build_history_pdf(const std::vector<HistoryItem>& items, std::string_view now) {
  const std::string generated = format_report_date(now);
  const auto total = static_cast<unsigned>(items.size());
  std::vector<std::string> pages;
  std::string content;
  unsigned page = 1;
  pdf_page_header(content, page, total, generated);

  if (items.empty()) {
    fill(content, 36, 672, 523, 40, kEmptyBox);
    text_run(content, PdfFont::F1, 11, 48, 688, "No downloads in history.", kRowNumber);
    pages.push_back(std::move(content));
    return assemble_pdf(pages);
  }

  float y = kTableTop;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const HistoryItem& item = items[i];
    const auto lines = wrap_report_title(item.title);
    // One line needs 28 points and two need 40. With 664 points between table top and margin, 23
    // one-line rows fit; a 24th would end at y 40, below the margin of 48. A title of 54 lines
    // takes all 664.
    const float h = std::max(12.0f * static_cast<float>(lines.size()) + 16.0f, 28.0f);
    // Titles are cut to what one page holds, so a row that does not fit
    // here fits on the next page.
    if (y - h < kBottomMargin) {
      pages.push_back(std::move(content));
      // A moved-from string has unspecified content, so it is cleared before the next page's
      // header is appended.
      content.clear();
      pdf_page_header(content, ++page, total, generated);
      y = kTableTop;
    }
    const float b = y - h;
    // The stripe follows the index in the whole list, so it carries on across page breaks instead
    // of restarting.
    fill(content, 36, b, 523, h, i % 2 == 1 ? kRowTint : kWhite);
    std::string number;
    put_int(number, i + 1);
    text_run(content, PdfFont::F1, 9, 44, y - 16, number, kRowNumber);
    for (std::size_t j = 0; j < lines.size(); ++j)
      text_run(content, PdfFont::F2, 10, 72, y - 16 - 12.0f * static_cast<float>(j), lines[j],
               kDark);
    const Badge badge = badge_for(item.status);
    // The badge is placed from the row's bottom, while number and date hang from its top. The
    // label's baseline at b + 12 is also that of the last title line, so in a one-line row
    // everything shares one baseline.
    fill(content, 340, b + 7, 76, 16, badge.color);
    text_run(content, PdfFont::F2, 8, 346, b + 12, badge.label, kWhite);
    text_run(content, PdfFont::F1, 9, 432, y - 16, format_report_date(item.date), kDateText);
    // The outline comes after the row's fill, which would otherwise paint over its inner half.
    put_color(content, kBorder, "RG");
    content += "0.4 w\n";
    put_coords(content, {36, b, 523, h});
    content += " re S\n";
    y = b;
  }
  // The loop stores a page only when the next one begins, so the last page is still pending here.
  pages.push_back(std::move(content));
  return assemble_pdf(pages);
}

Status write_history_pdf(const Env& env, const std::filesystem::path& target) {
  // The history is read and the whole document built before the disk is touched, so a failed read
  // leaves the target as it was.
  auto items = read_history(env);
  if (!items) return std::move(items).error();
  const std::string document = build_history_pdf(*items);
  // A bare file name has no parent path, so there is no folder to create.
  if (target.has_parent_path()) {
    if (auto st = fs::create_dirs(target.parent_path()); !st) return st;
  }
  return fs::write_file(target, document);
}

}  // namespace halvexa
