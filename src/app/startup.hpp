#pragma once
// The setup step of start-up: fills the application context in its order
// and starts the long-lived work. The desktop program and the tests run the
// same function; the host seam in the context is the only way out to the
// desktop, so a recording host runs it headless.
//
// Steps whose facilities belong to other modules (the download queue, the
// watch loop, the schedule tick, the clipboard watcher, the tray, the deep
// links) are called through StartupSteps; a step left empty is skipped.

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "shared/context.hpp"

namespace halvexa {

struct StartupSteps {
  // Creates the download queue with this parallel limit (already 1..2) in
  // `context.queue`, fills `context.seams.set_parallel_limit` and starts
  // the queue worker.
  std::function<void(AppContext&, uint32_t parallel_limit)> create_download_queue;
  // Long-lived tasks, started in this order as tasks of `context.tasks`,
  // so that closing the context stops them.
  std::function<void(AppContext&)> start_watch_loop;
  std::function<void(AppContext&)> start_schedule_tick;
  std::function<void(AppContext&)> start_clipboard_watcher;
  // The tray icon and the main window's close handler; a failure ends
  // start-up.
  std::function<Status(AppContext&)> build_tray;
  // Fills `context.deep_links` and handles the links given at start.
  std::function<void(AppContext&)> setup_deep_links;
};

// The steps of the modules that exist so far. Each module that brings one
// of the facilities above fills its step here.
StartupSteps default_startup_steps();

// Fills the media-tool jobs' slot (`context.media_jobs`) and the seam that
// stops them when the context closes.
void install_media_jobs(AppContext& context);

// In this order: the log; the leftovers of interrupted store saves are
// removed; the settings are read; the download queue; the media-tool jobs
// (`context.media_jobs`); the watch loop, the schedule tick and the
// clipboard watcher; the temp folder (its failure is ignored); the tray
// (its failure is returned at once); the global shortcuts (their error text
// is logged at "warn"); the deep links. Completes the context's log and
// task group where it has none.
Status app_setup(AppContext& context, const StartupSteps& steps = default_startup_steps());

// The line the user sees when start-up fails: "error while running Halvexa: "
// and the cause, which for a failure of the desktop (the tray, the window)
// is the desktop's own description, never the page's "Application error.".
std::string setup_failure_text(const AppError& error);

}  // namespace halvexa
