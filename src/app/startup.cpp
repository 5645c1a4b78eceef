/*
 * Brings up the program's long-lived parts in a fixed order, handing the same AppContext to each
 * step. The default steps bind other modules' functions, and app_setup calls those that are filled
 * in. Later steps build on what earlier ones left in the context, and the tray is the one step
 * whose result can end the setup early. The seams set here reach the queue and the media jobs
 * through weak pointers.
 */
#include "app/startup.hpp"

#include <memory>

#include "app/deep_links.hpp"
#include "app/tray.hpp"
#include "clipboard/clipboard.hpp"
#include "config/app_config.hpp"
#include "core/process.hpp"
#include "downloader/queue/queue.hpp"
#include "media/tools/tool_jobs.hpp"
#include "schedule/schedule_store.hpp"
#include "shared/log.hpp"
#include "stores/app_dirs.hpp"
#include "stores/settings.hpp"
#include "stores/store_files.hpp"
#include "watch/watch_check.hpp"
#include "watch/watch_store.hpp"

namespace halvexa {

StartupSteps default_startup_steps() {
  StartupSteps steps;
  steps.create_download_queue = [](AppContext& context, uint32_t limit) {
    QueueOptions options;
    // A queued video of a watched playlist goes into that playlist's folder.
    options.playlist_folders = [env = context.env] { return watched_playlist_folders(env); };
    // The slot must be filled before the two seams below: they take their weak pointers from it,
    // and taken earlier these would be empty and both calls would do nothing.
    context.queue = create_download_queue(context, limit, std::move(options));
    context.seams.set_parallel_limit = [queue = std::weak_ptr(context.queue)](uint32_t n) {
      if (auto q = queue.lock()) q->set_parallel_limit(n);
    };
    context.seams.close_download_queue = [queue = std::weak_ptr(context.queue)] {
      if (auto q = queue.lock()) q->close();
    };
  };
  steps.start_watch_loop = [](AppContext& context) { (void)start_watch_loop(context); };
  steps.start_schedule_tick = [](AppContext& context) { (void)start_schedule_tick(context); };
  steps.start_clipboard_watcher = start_clipboard_watcher;
  steps.build_tray = build_tray;
  steps.setup_deep_links = setup_deep_links;
  return steps;
}

void install_media_jobs(AppContext& context) {
  context.media_jobs = std::make_shared<ToolsManager>(context.host, context.tools);
  context.seams.stop_media_jobs = [jobs = std::weak_ptr(context.media_jobs)] {
    if (auto j = jobs.lock()) j->shutdown();
  };
}

Status app_setup(AppContext& context, const StartupSteps& steps) {
  if (!context.log) context.log = std::make_shared<AppLog>();
  complete_app_context(context);
  // What a tool leaves behind comes back here to be ended, not to init.
  process::become_subreaper();

  // A save killed before its rename leaves a temporary file beside the store.
  remove_stale_store_temp_files(context.env);
  // Read once, so the queue's limit and the shortcuts further down come from the same snapshot.
  const AppSettings settings = load_settings(context.env);

  if (steps.create_download_queue) steps.create_download_queue(context, settings.parallelDownloads);

  // Jobs the caller has already put in the slot are kept, and stop_media_jobs is then left as the
  // caller set it.
  if (!context.media_jobs) install_media_jobs(context);

  if (steps.start_watch_loop) steps.start_watch_loop(context);
  if (steps.start_schedule_tick) steps.start_schedule_tick(context);
  if (steps.start_clipboard_watcher) steps.start_clipboard_watcher(context);

  // The download attempt asks for the folder again, so a failure here is
  // not the end of anything.
  (void)app_temp_dir(context.env);

  if (steps.build_tray) {
    // The queue and the tasks were started above, and this early return does not stop them.
    Status tray = steps.build_tray(context);
    if (!tray) return tray;
  }

  if (context.seams.apply_global_shortcuts) {
    if (auto error = context.seams.apply_global_shortcuts(settings))
      append_log(context, "warn", *error);
  }

  if (steps.setup_deep_links) steps.setup_deep_links(context);
  return Status();
}

// Only an Application error with a detail shows that detail: "no display" gives "error while
// running Halvexa: no display". An empty detail or another kind falls back to app_error_message.
std::string setup_failure_text(const AppError& error) {
  std::string cause = error.kind == ErrorKind::Application && !error.detail.empty()
                          ? error.detail
                          : app_error_message(error);
  return "error while running " + std::string(config::kProductName) + ": " + cause;
}

}  // namespace halvexa
