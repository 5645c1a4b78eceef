#include "commands/dispatch.hpp"
#include "commands/groups.hpp"

namespace halvexa::commands {

void add_store_commands(CommandTable&) {}

}  // namespace halvexa::commands
