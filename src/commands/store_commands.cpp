#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "stores/history.hpp"
#include "stores/settings.hpp"

namespace halvexa::commands {

void add_store_commands(CommandTable& table) {
  table.add("get_settings", [](const Call& call) {
    return Answer::value_json(serialize_app_settings(load_settings(call.context.env)));
  });
  table.add("get_history",
            [](const Call& call) { return Answer::of(load_history(call.context.env)); });
  table.add("clear_history",
            [](const Call& call) { return Answer::of(save_history(call.context.env, {})); });
}

}  // namespace halvexa::commands
