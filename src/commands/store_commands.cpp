#include <sys/stat.h>
#include <set>

#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "downloader/queue/queue.hpp"
#include "hotkeys/hotkeys.hpp"
#include "records/answers.hpp"
#include "stores/history.hpp"
#include "stores/settings.hpp"

namespace halvexa::commands {

namespace {

Result<DownloadStats> download_stats(const Env& env) {
  auto history = read_history(env);
  if (!history) return std::move(history).error();
  DownloadStats stats;
  std::set<std::string> seen;
  for (const auto& item : *history) {
    if (item.status != DownloadStatus::Completed || !item.file_path) continue;
    // Exact texts: two spellings of one file count twice.
    if (!seen.insert(*item.file_path).second) continue;
    struct stat st {};
    if (::stat(item.file_path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    stats.files += 1;
    stats.bytes += static_cast<uint64_t>(st.st_size);
  }
  return stats;
}

Answer save_settings_command(const Call& call) {
  // The live limit belongs to the queue, so without one nothing is saved.
  DownloadQueue* queue = call.context.queue.get();
  if (!queue) return Answer::from_error(missing_state_error(call.name));
  auto read = call.args.required<AppSettings>("settings");
  if (!read) return Answer::from_error(read.error());
  AppSettings settings = std::move(read).value();
  normalize_settings(settings);
  // Settings whose shortcuts can never work are not written: the file keeps
  // the ones in use, and the page keeps the user's entry with the reason.
  if (auto refused = check_global_shortcuts(settings)) return Answer::failure(std::move(*refused));
  if (auto saved = save_settings_file(call.context.env, settings, {call.stop}); !saved)
    return Answer::from_error(saved.error());

  // The file keeps the number as given; the live limit is 1 or 2.
  const uint32_t limit = clamp_parallel_limit(settings.parallelDownloads);
  if (call.context.seams.set_parallel_limit)
    call.context.seams.set_parallel_limit(limit);
  else
    queue->set_parallel_limit(limit);

  if (call.context.seams.apply_global_shortcuts) {
    if (auto error = call.context.seams.apply_global_shortcuts(settings))
      return Answer::failure(std::move(*error));
  }
  return Answer::value_json(serialize_app_settings(settings));
}

}  // namespace

void add_store_commands(CommandTable& table) {
  table.add("get_settings", [](const Call& call) {
    // Defaults answered for a file that could not be read would be saved
    // over it by the page's next change.
    auto settings = read_settings(call.context.env);
    if (!settings) return Answer::from_error(settings.error());
    return Answer::value_json(serialize_app_settings(*settings));
  });
  table.add("save_settings", save_settings_command);
  table.add("get_history",
            [](const Call& call) { return Answer::of(read_history(call.context.env)); });
  table.add("clear_history", [](const Call& call) {
    return Answer::of(save_history(call.context.env, {}, {call.stop}));
  });
  table.add("get_download_stats",
            [](const Call& call) { return Answer::of(download_stats(call.context.env)); });
}

}  // namespace halvexa::commands
