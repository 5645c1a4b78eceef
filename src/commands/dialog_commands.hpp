#pragma once
// The native file dialogs the page asks for, and what the dialog commands
// and the exports share: the filter record, showing a dialog and waiting for
// it, the text of a picked location and the save dialog's placement.
//
// Dialogs are local-only: a picked item that is not an absolute local path
// is refused, never taken as a relative path.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/host.hpp"
#include "core/json_record.hpp"
#include "shared/context.hpp"

namespace halvexa::commands {

// One item of a dialog command's `filters` argument.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const DialogFilter&) const = default;
};

inline constexpr std::string_view kNotLocalText = "Only files on this computer can be chosen.";
inline constexpr std::string_view kDownloadLocationTitle = "Download location";

// Shows the dialog through the host and waits for it to close. Nothing when
// the user cancelled, the host dropped the callback, there is no dialog
// facility, or `stop` was requested.
std::optional<std::vector<PickedLocation>> await_dialog(const Host& host, DialogRequest request,
                                                        std::stop_token stop);

// The path text of a picked item; kNotLocalText for a URI or a path that is
// not absolute.
Result<std::string> file_path_text(const PickedLocation& picked);

// Lets the page load this file through the asset scheme, when it names an
// existing regular file; anything else is ignored silently.
void allow_asset_file(const AppContext& context, std::string_view path);

// Where a save dialog starts and the name it proposes, from `defaultPath`.
struct SavePlacement {
  std::optional<std::string> start_folder;
  std::optional<std::string> proposed_name;
  bool operator==(const SavePlacement&) const = default;
};
// Split at '/' only (a backslash is an ordinary name character here), a
// trailing '/' ignored. The folder is kept only when it is an absolute path
// naming an existing folder; the name only when it is not "." or "..".
// A text that is blank once trimmed gives neither.
SavePlacement split_default_path(std::string_view default_path);

}  // namespace halvexa::commands

namespace halvexa::json {

template <>
struct RecordInfo<commands::DialogFilter> {
  static constexpr std::string_view name = "DialogFilter";
  static constexpr auto fields =
      std::make_tuple(required("name", &commands::DialogFilter::name),
                      required("extensions", &commands::DialogFilter::extensions));
};

}  // namespace halvexa::json
