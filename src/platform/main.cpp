// Halvexa's desktop program: the GTK window with the page, over the core.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sodium.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/env_files.hpp"
#include "app/single_instance.hpp"
#include "app/startup.hpp"
#include "app_window.hpp"
#include "commands/app_update.hpp"
#include "main_thread.hpp"

namespace {

int run(int argc, char** argv) {
  // Before anything reads the environment, so YT_DLP_PATH and the like can
  // come from a `.env` file; a variable set already is never replaced.
  halvexa::load_env_files(
      halvexa::env_file_candidates(halvexa::executable_dir(), halvexa::development_env_files()),
      halvexa::process_env_access());

  halvexa::platform::DesktopOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;

  // One instance per user: a later launch hands its arguments to the running
  // one and ends here, before it opens a display.
  const auto instance_dir = halvexa::instance_dir(halvexa::process_env());
  halvexa::InstanceClaim claim = halvexa::claim_single_instance(instance_dir);
  if (claim.kind == halvexa::InstanceClaim::Kind::Secondary) {
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
      cwd = here;
      std::free(here);
    }
    auto sent = halvexa::forward_to_instance(instance_dir, cwd, options.args);
    if (!sent) {
      std::fprintf(stderr, "Halvexa is already running, but it did not take this launch: %s\n",
                   halvexa::app_error_message(sent.error()).c_str());
      return 1;
    }
    return 0;
  }
  if (claim.kind == halvexa::InstanceClaim::Kind::Unavailable)
    std::fprintf(stderr, "halvexa: running without the one-instance check: %s\n",
                 claim.error.c_str());

  gtk_init(&argc, &argv);
  // Numbers are read and written the same way whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
  halvexa::platform::mark_main_thread();
  if (sodium_init() < 0) {
    std::fputs("error while running Halvexa\n", stderr);
    return 1;
  }
  g_set_prgname("halvexa");
  g_set_application_name("Halvexa");

  halvexa::platform::Desktop desktop(options);
  if (!desktop.setup_status()) {
    std::fprintf(stderr, "%s\n",
                 halvexa::setup_failure_text(desktop.setup_status().error()).c_str());
    return 1;
  }
  desktop.open();
  desktop.serve_second_launches(std::move(claim.server));
  // A request to end (the session ending, a service manager) closes the
  // program as its own quit does, so its tasks and children end too.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  halvexa::platform::run_main_loop();
  desktop.close();
  if (const auto& program = desktop.restart_into()) {
    // The updated program takes this process's place, without the links
    // this run was started with (they were handled already).
    halvexa::commands::exec_updated_program(*program, options.args);
    std::perror("halvexa: the updated program could not be started");
    return 1;
  }
  return desktop.exit_code();
}

}  // namespace

int main(int argc, char** argv) {
  return run(argc, argv);
}
