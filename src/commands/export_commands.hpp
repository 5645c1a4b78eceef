#pragma once
// Writing the user's links and history into a file chosen in a save dialog.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace halvexa::commands {

// The local date of `when` as "%d-%m-%Y" (05-01-2026).
std::string date_stamp(std::chrono::system_clock::time_point when);
// "Halvexa - {date}.txt", the proposed name of the link list.
std::string dated_file_name(std::string_view date);
// "Halvexa Videos Report - {date}.pdf".
std::string report_file_name(std::string_view date);
// Each entry trimmed of white space at both ends, empty results dropped,
// the order kept.
std::vector<std::string> collect_trimmed_nonempty(const std::vector<std::string>& entries);
// The link list's bytes: the kept links joined by CR LF, none after the last.
std::string link_list_text(const std::vector<std::string>& urls);

}  // namespace halvexa::commands
