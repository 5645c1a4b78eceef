#pragma once
// The history as a PDF report: one A4 table of all entries, written directly
// as PDF 1.4 with the two standard Helvetica fonts and WinAnsi text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "stores/history.hpp"

namespace halvexa {

enum class PdfFont { F1, F2 };  // F1 Helvetica, F2 Helvetica-Bold

// Appends a filled rectangle whose lower-left corner is (x, y).
void pdf_fill_rect(std::string& content, float x, float y, float width, float height, float r,
                   float g, float b);

// Appends one text run with its baseline starting at (x, y). `text` is UTF-8.
void pdf_text(std::string& content, PdfFont font, float size, float x, float y,
              std::string_view text, float r, float g, float b);

// The bytes of a PDF string for UTF-8 text: WinAnsi bytes, "(", ")" and "\"
// escaped, "?" for every character WinAnsi cannot show.
std::string pdf_encode_text(std::string_view text);

// Appends the decoration of one page: title band, logo, subtitle with the
// generated date, page number, column captions and the footer with `total`.
void pdf_page_header(std::string& content, unsigned page, unsigned total,
                     std::string_view generated);

// A title split into lines of at most 42 bytes at white space; a longer word
// stands alone, and a word wider than the title column is broken into pieces
// that fit. A title that needs more lines than one page holds (54) is cut
// there, its last line ended by an ellipsis. An empty or blank title is
// "Untitled video".
std::vector<std::string> wrap_report_title(std::string_view title);

// The date shown in the report (dd/mm/yyyy hh:mm) for a time text.
std::string format_report_date(std::string_view text);

// The complete file for the given page content streams (at least one).
std::string assemble_pdf(const std::vector<std::string>& pages);

// The report for `items`, in the order given. `now` is the time text whose
// date is printed as the generation date; the first form uses the current
// local time.
std::string build_history_pdf(const std::vector<HistoryItem>& items);
std::string build_history_pdf(const std::vector<HistoryItem>& items, std::string_view now);

// Writes the stored history as a report to `target`, creating its folder.
Status write_history_pdf(const Env& env, const std::filesystem::path& target);

}  // namespace halvexa
