/*
 * Builds the command table by handing one local table to each group's add function in turn; a new
 * group needs a call here before its commands appear in the result.
 */
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"

namespace halvexa::commands {

CommandTable application_commands() {
  CommandTable table;
  add_analysis_commands(table);
  add_queue_commands(table);
  add_store_commands(table);
  add_file_commands(table);
  add_log_commands(table);
  add_media_commands(table);
  add_watch_commands(table);
  add_schedule_commands(table);
  add_deep_link_commands(table);
  add_dialog_commands(table);
  add_export_commands(table);
  add_diagnostics_commands(table);
  add_ytdlp_update_commands(table);
  add_app_update_commands(table);
  return table;
}

}  // namespace halvexa::commands
