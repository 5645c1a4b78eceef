/*
 * Exposes the schedule store to the page: list, create, cancel and remove. The bodies hold no
 * state; they read the argument, pass the context to the store's functions and serialize what
 * comes back. The three that change schedules also pass the call's stop signal on, while listing
 * does not.
 */
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "schedule/schedule_store.hpp"

namespace halvexa::commands {

void add_schedule_commands(CommandTable& table) {
  table.add("list_schedules", [](const Call& call) {
    // A file that cannot be read fails rather than listing as none.
    auto items = list_stored_schedules(call.context);
    if (!items) return Answer::from_error(items.error());
    return Answer::value_json(serialize_schedules(*items));
  });
  table.add("create_schedule", [](const Call& call) {
    auto payload = call.args.required<CreateScheduleRequest>("payload");
    if (!payload) return Answer::from_error(payload.error());
    auto schedule = add_schedule(call.context, *payload, {}, {call.stop});
    if (!schedule) return Answer::from_error(schedule.error());
    return Answer::value_json(serialize_schedule(*schedule));
  });
  table.add("cancel_schedule", [](const Call& call) {
    // The id is checked before the store is touched, so a call without it changes nothing.
    auto id = call.args.required<std::string>("scheduleId");
    if (!id) return Answer::from_error(id.error());
    return Answer::of(cancel_schedule_entry(call.context, *id, {call.stop}));
  });
  table.add("remove_schedule", [](const Call& call) {
    auto id = call.args.required<std::string>("scheduleId");
    if (!id) return Answer::from_error(id.error());
    return Answer::of(remove_schedule_entry(call.context, *id, {call.stop}));
  });
}

}  // namespace halvexa::commands
