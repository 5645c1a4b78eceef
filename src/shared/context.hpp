#pragma once
// The application context: the one object built at start-up and handed to
// every command body, background task and host callback. A plain struct of
// shared parts; each module takes what it needs from it.
//
//   host, env, tools  how the core reaches the desktop, the environment and
//                     the outside tools. The settings and history stores
//                     find their folders through `env` (XDG folders), so a
//                     test points them at a temporary folder.
//   analysis          time limits and service address of link analyses.
//   services          addresses and limits of the other network services.
//   log, tasks        the application log and the task group that owns
//                     every thread the core starts.
//   queue, media_jobs, deep_links, asset_scope, tray
//                     slots, empty until their module fills them at
//                     start-up; a body that needs an empty slot answers
//                     missing_state_error.
//   seams             callbacks into facilities of later modules.
//
// Closing (close_app_context) stops every task, waits for them with a limit
// and kills the process groups of children still alive.
//
// Built once (make_app_context) and shared by reference counting: the
// dispatcher and the host hold it; a task gets a reference to it, never an
// owning pointer, since the context's task group joins its tasks when the
// context goes. A new module plugs in by filling its slot at start-up and
// reading it from `Call::context` (commands) or the reference its task got.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/host.hpp"
#include "core/paths.hpp"
#include "shared/analysis.hpp"
#include "shared/log.hpp"
#include "shared/services.hpp"
#include "shared/tasks.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa {

class AssetScope;
// Filled by their own modules.
class DownloadQueue;
class ToolsManager;
class DeepLinkState;
struct TrayState;
struct AppSettings;

// What the commands reach of facilities that their own modules provide;
// empty until that module fills it at start-up, and callers cope.
struct AppSeams {
  // Stores the download queue's live parallel limit (already 1..2) and
  // wakes its worker. Filled with the download queue.
  std::function<void(uint32_t limit)> set_parallel_limit;
  // Registers the global shortcuts of these settings; the error text when
  // one cannot be used. Filled with the global shortcuts.
  std::function<std::optional<std::string>(const AppSettings&)> apply_global_shortcuts;
  // Cancels the media-tool jobs and waits for them (closing calls it).
  // Filled with the media-tool jobs.
  std::function<void()> stop_media_jobs;
  // Records every download that has not ended as cancelled and lets no
  // other start (closing calls it first). Filled with the download queue.
  std::function<void()> close_download_queue;
};

struct AppContext {
  Host host;
  Env env = process_env();
  ToolContext tools = process_tool_context();
  AnalysisContext analysis;
  // Addresses and limits of the release, update and connectivity services.
  Services services;

  std::shared_ptr<AppLog> log;

  // Slots.
  std::shared_ptr<DownloadQueue> queue;
  std::shared_ptr<ToolsManager> media_jobs;
  std::shared_ptr<DeepLinkState> deep_links;
  std::shared_ptr<AssetScope> asset_scope;
  std::shared_ptr<TrayState> tray;

  AppSeams seams;

  // Last, so that it goes first: its tasks are stopped and joined while
  // every other part is still there.
  std::shared_ptr<TaskGroup> tasks;
};

// The context with a log and a task group of its own where `parts` has
// none; a task that throws becomes an "error" line of that log.
std::shared_ptr<AppContext> make_app_context(AppContext parts = {});
// The same in place; does nothing to a context that has both.
void complete_app_context(AppContext& context);

struct CloseLimits {
  // For the tasks to end once asked.
  std::chrono::milliseconds grace{1500};
  // For the tasks to end once the children they wait on have been killed.
  std::chrono::milliseconds after_kill{1500};
};

struct CloseReport {
  std::size_t threads_left = 0;     // tasks that did not end in time
  std::size_t children_killed = 0;  // groups still alive after the grace
  std::size_t leftovers_ended = 0;  // processes the runs left, ended at the close
};

// Asks every task to stop, refuses new ones, cancels and joins the
// media-tool jobs, waits for the tasks, kills the process groups of the
// children still alive, waits again, and ends and reaps every process the
// runs left behind. Idempotent.
CloseReport close_app_context(AppContext& context, CloseLimits limits = {});

}  // namespace halvexa
