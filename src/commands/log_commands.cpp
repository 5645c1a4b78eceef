/*
 * Registers get_logs, which answers the log's entries, or an empty list when the context has no
 * log.
 */
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "shared/log.hpp"

namespace halvexa::commands {

void add_log_commands(CommandTable& table) {
  table.add("get_logs", [](const Call& call) {
    if (!call.context.log) return Answer::value_json("[]");
    return Answer::of(call.context.log->entries());
  });
}

}  // namespace halvexa::commands
