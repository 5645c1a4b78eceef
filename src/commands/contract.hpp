#pragma once
// The command and event names and the failure kinds shared with the page,
// read from config/contract.json at build time.

#include <optional>
#include <span>
#include <string_view>

namespace halvexa::commands {
enum class CommandKind { Sync, Async };
}  // namespace halvexa::commands

namespace halvexa::contract {

struct CommandEntry {
  std::string_view name;
  commands::CommandKind kind;
};

// A download failure kind by the name the page reads, and whether the page
// offers to update yt-dlp for it.
struct FailureKindEntry {
  std::string_view name;
  bool suggests_update;
};

// In the order of the data file.
std::span<const CommandEntry> commands();
std::span<const std::string_view> events();
std::span<const FailureKindEntry> failure_kinds();

// The kind the contract gives `name`; nothing for a name outside it.
std::optional<commands::CommandKind> command_kind(std::string_view name);
bool is_contract_event(std::string_view name);

}  // namespace halvexa::contract
