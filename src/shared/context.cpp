#include "shared/context.hpp"

#include <string>

#include "core/process.hpp"

namespace halvexa {

std::shared_ptr<AppContext> make_app_context(AppContext parts) {
  auto context = std::make_shared<AppContext>(std::move(parts));
  complete_app_context(*context);
  return context;
}

void complete_app_context(AppContext& context) {
  if (context.log && context.tasks) return;
  if (!context.log) context.log = std::make_shared<AppLog>();
  if (context.tasks) return;
  context.tasks = std::make_shared<TaskGroup>();
  // The handler holds what it uses, not the context, so the context and its
  // task group never keep each other alive.
  context.tasks->set_fault_handler([host = context.host, log = std::weak_ptr<AppLog>(context.log)](
                                       std::string_view task, std::string_view what) {
    std::string line = "task ";
    line += task;
    line += " failed: ";
    line += what;
    append_log(host, log.lock().get(), "error", line);
  });
}

CloseReport close_app_context(AppContext& context, CloseLimits limits) {
  CloseReport report;
  // Before the stop, so that no queued download starts and every one that
  // has not ended is found in the history at the next start.
  if (context.seams.close_download_queue) context.seams.close_download_queue();
  if (!context.tasks) {
    if (context.seams.stop_media_jobs) context.seams.stop_media_jobs();
    report.children_killed = process::kill_live_children();
    report.leftovers_ended = process::end_all_leftovers();
    return report;
  }
  context.tasks->request_stop();
  // Tool jobs run on threads of their own; their ffmpeg is killed and their
  // temporary files removed before the tasks are waited for.
  if (context.seams.stop_media_jobs) context.seams.stop_media_jobs();
  report.threads_left = context.tasks->join_for(limits.grace);
  // Children left now belong to tasks that missed their stop, or to nobody.
  report.children_killed = process::kill_live_children();
  if (report.threads_left > 0) report.threads_left = context.tasks->join_for(limits.after_kill);
  // What the runs left that is still about (a tool that left its session
  // while its run was cut short, a run whose task missed its stop).
  report.leftovers_ended = process::end_all_leftovers();
  return report;
}

}  // namespace halvexa
