/*
 * Answers lookups by walking the contract's lists from the start; names must match exactly,
 * including case.
 */
#include "commands/contract.hpp"

namespace halvexa::contract {

std::optional<commands::CommandKind> command_kind(std::string_view name) {
  for (const auto& c : commands())
    if (c.name == name) return c.kind;
  return std::nullopt;
}

bool is_contract_event(std::string_view name) {
  for (auto e : events())
    if (e == name) return true;
  return false;
}

}  // namespace halvexa::contract
