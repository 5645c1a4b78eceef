/*
 * Asks for a target in a save dialog, then writes either the given links as text or the history as
 * a PDF to it. Both commands build a dated name first, pass it to pick_target as the proposal, and
 * end with its answer when no usable path came back. After a successful write they answer with the
 * path. The names and the list text come from plain functions that touch neither the dialog nor
 * the disk.
 */
#include "commands/export_commands.hpp"

#include <ctime>
#include <filesystem>

#include "commands/dialog_commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "pdf/history_pdf.hpp"

namespace halvexa::commands {

namespace {

// The picked target of an export dialog, or the answer that ends the call:
// null for a cancel, the refusal of a location that is not a local file.
struct Target {
  std::optional<std::string> path;
  std::optional<Answer> answer;
};

// Exactly one member of the result is set, so a caller that finds no answer may dereference path.
// The location must pass file_path_text before its text is handed out as a path.
Target pick_target(const Call& call, std::string title, std::string filter_name,
                   std::string extension, std::string proposed_name) {
  DialogRequest request;
  request.kind = DialogKind::Save;
  request.title = std::move(title);
  request.filters = {{std::move(filter_name), {std::move(extension)}}};
  request.proposed_name = std::move(proposed_name);
  auto picked = await_dialog(call.context.host, std::move(request), call.stop);
  if (!picked || picked->empty()) return {std::nullopt, Answer::null()};
  auto text = file_path_text(picked->front());
  if (!text) return {std::nullopt, Answer::failure(text.error().detail)};
  return {picked->front().text, std::nullopt};
}

Answer export_link_list(const Call& call) {
  // Read before the dialog, so a bad argument fails without asking the user for a file.
  auto urls = call.args.required<std::vector<std::string>>("urls");
  if (!urls) return Answer::from_error(urls.error());
  std::string name = dated_file_name(date_stamp(std::chrono::system_clock::now()));
  Target target = pick_target(call, "Export links", "Text", "txt", std::move(name));
  if (target.answer) return *target.answer;
  std::filesystem::path path(*target.path);
  // The system's own words for a failure, without a prefix.
  if (path.has_parent_path()) {
    // Runs only when the path has a parent part, since a bare file name would give an empty
    // directory to create.
    if (auto st = fs::create_dirs(path.parent_path()); !st)
      return Answer::failure(st.error().detail);
  }
  if (auto st = fs::write_file(path, link_list_text(*urls)); !st)
    return Answer::failure(st.error().detail);
  return Answer::of(fs::path_text(path));
}

Answer export_history_pdf(const Call& call) {
  std::string name = report_file_name(date_stamp(std::chrono::system_clock::now()));
  Target target = pick_target(call, "Export history", "PDF", "pdf", std::move(name));
  if (target.answer) return *target.answer;
  std::filesystem::path path(*target.path);
  // The history is read only now, so a download that ended while the dialog
  // was open is in the report.
  if (auto st = write_history_pdf(call.context.env, path); !st)
    return Answer::from_error(st.error());
  return Answer::of(fs::path_text(path));
}

// Keeps the last two digits, padded with a zero: 5 gives "05", 31 gives "31".
std::string two_digits(int v) {
  std::string out;
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
  return out;
}

}  // namespace

std::string date_stamp(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  // The caller's own buffer keeps calls on several threads apart, unlike localtime with its shared
  // one.
  std::tm local{};
  localtime_r(&t, &local);
  std::string year = std::to_string(local.tm_year + 1900);
  while (year.size() < 4) year.insert(year.begin(), '0');
  // tm_mon counts from 0 and tm_year from 1900, so day 5, month 0, year 126 gives "05-01-2026".
  return two_digits(local.tm_mday) + "-" + two_digits(local.tm_mon + 1) + "-" + year;
}

std::string dated_file_name(std::string_view date) {
  return "Halvexa - " + std::string(date) + ".txt";
}

std::string report_file_name(std::string_view date) {
  return "Halvexa Videos Report - " + std::string(date) + ".pdf";
}

std::vector<std::string> collect_trimmed_nonempty(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string_view t = text::trim(e);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string link_list_text(const std::vector<std::string>& urls) {
  std::string out;
  for (const auto& link : collect_trimmed_nonempty(urls)) {
    // Blank entries are already dropped, so out is empty only before the first link and the
    // separator falls strictly between links.
    if (!out.empty()) out += "\r\n";
    out += link;
  }
  return out;
}

void add_export_commands(CommandTable& table) {
  table.add("export_link_list", export_link_list);
  table.add("export_history_pdf", export_history_pdf);
}

}  // namespace halvexa::commands
