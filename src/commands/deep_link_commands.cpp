/*
 * Registers two commands for deep-link results: one answers what is pending, the other
 * acknowledges results by id. Without a deep-link store, the first answers an empty array and the
 * second, once its ids parse, null.
 */
#include <cstdint>
#include <vector>

#include "app/deep_links.hpp"
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"

namespace halvexa::commands {

void add_deep_link_commands(CommandTable& table) {
  table.add("peek_deep_link_results", [](const Call& call) {
    if (!call.context.deep_links) return Answer::value_json("[]");
    return Answer::of(call.context.deep_links->pending());
  });
  table.add("ack_deep_link_results", [](const Call& call) {
    auto ids = call.args.required<std::vector<uint64_t>>("ids");
    if (!ids) return Answer::from_error(ids.error());
    if (call.context.deep_links) call.context.deep_links->ack(*ids);
    return Answer::null();
  });
}

}  // namespace halvexa::commands
