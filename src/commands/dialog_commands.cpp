/*
 * Shows the host's file dialogs and turns the picks into path text for the page. Commands with
 * arguments read them first, so a bad one fails before a dialog appears; each command then blocks
 * in await_dialog until the host's callback answers or is dropped, or a stop is requested. A
 * cancel is not an error: it answers null, or an empty list from choose_files. Picks go through
 * file_path_text before use; the open commands then pass the files to the asset scope, while
 * save_file can write text to the chosen path.
 */
#include "commands/dialog_commands.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "commands/asset_scope.hpp"
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

namespace halvexa::commands {

namespace {

// The one-shot channel between a dialog's callback and the waiting command.
struct DialogChannel {
  std::mutex mu;
  // The _any variant is needed because its wait accepts a stop token, which lets a closing
  // application end the wait.
  std::condition_variable_any cv;
  // Kept apart from value, since an empty value is also a valid outcome (a cancel) and could not
  // tell the waiter that the dialog has ended.
  bool closed = false;
  std::optional<std::vector<PickedLocation>> value;

  void close(std::optional<std::vector<PickedLocation>> v) {
    {
      std::lock_guard lock(mu);
      // The first close wins. After a normal answer the sender's destructor closes again with
      // nothing, which would otherwise erase the pick.
      if (closed) return;
      closed = true;
      value = std::move(v);
    }
    cv.notify_all();
  }
};

// Held by the callback; a callback dropped unanswered closes the channel
// empty, as a cancel would.
struct DialogSender {
  explicit DialogSender(std::shared_ptr<DialogChannel> c) : channel(std::move(c)) {}
  // A copy would close the channel when it was destroyed, while the original could still be
  // waiting for the user; callbacks share one sender through a shared_ptr instead.
  DialogSender(const DialogSender&) = delete;
  DialogSender& operator=(const DialogSender&) = delete;
  ~DialogSender() { channel->close(std::nullopt); }
  std::shared_ptr<DialogChannel> channel;
};

std::vector<DialogFilterSpec> filter_specs(const std::vector<DialogFilter>& filters) {
  std::vector<DialogFilterSpec> out;
  out.reserve(filters.size());
  for (const auto& f : filters) out.push_back({f.name, f.extensions});
  return out;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// title and filters, as the open dialogs read them.
struct OpenArgs {
  std::string title;
  std::vector<DialogFilter> filters;
};

Result<OpenArgs> read_open_args(const Args& args) {
  auto title = args.required<std::string>("title");
  if (!title) return title.error();
  auto filters = args.optional<std::vector<DialogFilter>>("filters");
  if (!filters) return filters.error();
  // Missing or null filters become an empty list; only a value of the wrong type is an error.
  return OpenArgs{std::move(*title), filters->value_or(std::vector<DialogFilter>{})};
}

Answer choose_file(const Call& call) {
  auto args = read_open_args(call.args);
  if (!args) return Answer::from_error(args.error());
  DialogRequest request;
  request.kind = DialogKind::OpenFile;
  request.title = args->title;
  request.filters = filter_specs(args->filters);
  auto picked = await_dialog(call.context.host, std::move(request), call.stop);
  if (!picked || picked->empty()) return Answer::null();
  auto text = file_path_text(picked->front());
  if (!text) return Answer::failure(text.error().detail);
  allow_asset_file(call.context, *text);
  return Answer::of(*text);
}

Answer choose_files(const Call& call) {
  auto args = read_open_args(call.args);
  if (!args) return Answer::from_error(args.error());
  DialogRequest request;
  request.kind = DialogKind::OpenFiles;
  request.title = args->title;
  request.filters = filter_specs(args->filters);
  auto picked = await_dialog(call.context.host, std::move(request), call.stop);
  std::vector<std::string> texts;
  if (!picked) return Answer::of(texts);
  // All or nothing: one item that is not a local file refuses the pick.
  for (const auto& item : *picked) {
    auto text = file_path_text(item);
    if (!text) return Answer::failure(text.error().detail);
    texts.push_back(std::move(*text));
  }
  // A separate pass, after every item has been checked, so a refused pick leaves none of its files
  // allowed.
  for (const auto& text : texts) allow_asset_file(call.context, text);
  return Answer::of(texts);
}

Answer choose_download_directory(const Call& call) {
  DialogRequest request;
  request.kind = DialogKind::Folder;
  request.title = std::string(kDownloadLocationTitle);
  auto picked = await_dialog(call.context.host, std::move(request), call.stop);
  if (!picked || picked->empty()) return Answer::null();
  auto text = file_path_text(picked->front());
  if (!text) return Answer::failure(text.error().detail);
  return Answer::of(*text);
}

Answer save_file(const Call& call) {
  auto title = call.args.required<std::string>("title");
  if (!title) return Answer::from_error(title.error());
  auto default_path = call.args.optional<std::string>("defaultPath");
  if (!default_path) return Answer::from_error(default_path.error());
  auto filters = call.args.optional<std::vector<DialogFilter>>("filters");
  if (!filters) return Answer::from_error(filters.error());
  auto contents = call.args.optional<std::string>("textContents");
  if (!contents) return Answer::from_error(contents.error());

  DialogRequest request;
  request.kind = DialogKind::Save;
  request.title = std::move(*title);
  request.filters = filter_specs(filters->value_or(std::vector<DialogFilter>{}));
  if (*default_path) {
    SavePlacement placement = split_default_path(**default_path);
    request.start_folder = std::move(placement.start_folder);
    request.proposed_name = std::move(placement.proposed_name);
  }
  auto picked = await_dialog(call.context.host, std::move(request), call.stop);
  if (!picked || picked->empty()) return Answer::null();
  auto text = file_path_text(picked->front());
  if (!text) return Answer::failure(text.error().detail);
  // Only missing or null textContents skips the write; an empty string is still written. Without
  // contents the command just answers the chosen path.
  if (*contents) {
    // The system's own words for a failed write, without a prefix.
    if (auto st = fs::write_file(picked->front().text, **contents); !st)
      return Answer::failure(st.error().detail);
  }
  return Answer::of(*text);
}

}  // namespace

std::optional<std::vector<PickedLocation>> await_dialog(const Host& host, DialogRequest request,
                                                        std::stop_token stop) {
  if (!host.show_dialog) return std::nullopt;
  // Shared ownership, because a stop can end this wait while the host still holds the callback,
  // which may close the channel later.
  auto channel = std::make_shared<DialogChannel>();
  {
    // This scope drops the local reference before the wait. Were it kept, a callback discarded by
    // the host would not destroy the sender, and the wait would go on until a stop.
    auto sender = std::make_shared<DialogSender>(channel);
    host.show_dialog(std::move(request),
                     [sender](std::optional<std::vector<PickedLocation>> result) {
                       sender->channel->close(std::move(result));
                     });
  }
  // Locked only after show_dialog returns, so a host that answers inside that call can close the
  // channel without deadlock; the wait then finds it closed and returns at once.
  std::unique_lock lock(channel->mu);
  if (!channel->cv.wait(lock, stop, [&] { return channel->closed; })) return std::nullopt;
  return std::move(channel->value);
}

Result<std::string> file_path_text(const PickedLocation& picked) {
  // The empty check must precede front(), which is undefined on an empty string.
  if (picked.is_uri || picked.text.empty() || picked.text.front() != '/')
    return AppError::message(std::string(kNotLocalText));
  return fs::path_text(std::filesystem::path(picked.text));
}

void allow_asset_file(const AppContext& context, std::string_view path) {
  if (!context.asset_scope) return;
  context.asset_scope->allow_file(std::filesystem::path(std::string(path)));
}

// "/home/a/out.txt" proposes "out.txt" and starts in "/home/a" if that folder exists; "out.txt"
// gives a name alone, and "/home/.." a folder alone.
SavePlacement split_default_path(std::string_view default_path) {
  SavePlacement out;
  if (text::trim(default_path).empty()) return out;
  // Trimming serves only the blank test; spaces around a real path stay part of it.
  std::string_view path = default_path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return out;  // the root alone: no name to propose
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name != "." && name != "..") out.proposed_name = std::string(name);
  if (slash != std::string_view::npos) {
    // For "/out.txt" the text before the slash is empty, so the root is named explicitly; this
    // also keeps folder non-empty for front().
    std::string folder(slash == 0 ? std::string_view("/") : path.substr(0, slash));
    if (folder.front() == '/' && is_directory(folder)) out.start_folder = std::move(folder);
  }
  return out;
}

void add_dialog_commands(CommandTable& table) {
  table.add("choose_file", choose_file);
  table.add("choose_files", choose_files);
  table.add("choose_download_directory", choose_download_directory);
  table.add("save_file", save_file);
}

}  // namespace halvexa::commands
