/*
 * Holds the core's commands, events and failure kinds against the lists in the contract, so that a
 * change on one side fails a test until the other follows. Commands are compared from the core's
 * side: each registered name must be in the contract with the same kind, while a contract name
 * without a command passes. Events and failure kinds must agree both ways. The tests share no
 * state and can run in any order.
 */
#include "commands/contract.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/dispatch.hpp"
#include "records/events.hpp"
#include "sites/errors.hpp"

namespace halvexa::commands {
namespace {

TEST(Contract, EveryCommandOfTheCoreIsInTheContractWithItsKind) {
  CommandTable table = application_commands();
  for (const auto& name : table.names()) {
    SCOPED_TRACE(name);
    auto kind = contract::command_kind(name);
    // Stops the test before the next line reads an empty optional.
    ASSERT_TRUE(kind) << "a command outside config/contract.json";
    EXPECT_EQ(table.find(name)->kind, *kind);
  }
}

TEST(Contract, NamesAreUniqueAndMatchExactly) {
  std::set<std::string_view> names;
  // insert reports false in second when the name is already in the set, which is how a duplicate
  // shows.
  for (const auto& c : contract::commands()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  EXPECT_EQ(contract::command_kind("analyze_urls"), CommandKind::Async);
  EXPECT_EQ(contract::command_kind("get_settings"), CommandKind::Sync);
  EXPECT_EQ(contract::command_kind("Get_settings"), std::nullopt);
  EXPECT_EQ(contract::command_kind("get_settings "), std::nullopt);
}

TEST(Contract, TheEventsAreTheOnesTheCoreSends) {
  const std::set<std::string_view> core = {
      kEventDownloadStatus, kEventDownloadProgress, kEventDownloadsQueued,   kEventAnalyzeProgress,
      kEventToolsJob,       kEventWatchNew,         kEventScheduleUpdated,   kEventClipboardUrls,
      kEventDeepLinkResult, kEventAppNotice,        kEventAppUpdateProgress, kEventLogMessage};
  std::set<std::string_view> shared(contract::events().begin(), contract::events().end());
  EXPECT_EQ(shared, core);
  EXPECT_EQ(shared.size(), contract::events().size()) << "an event named twice";
}

// The page reads a failure's kind by its name and asks the data file
// whether to offer a yt-dlp update for it: the same kinds, in the same
// order, with the same answer as the core's table.
TEST(Contract, TheFailureKindsAreTheCoresTable) {
  auto shared = contract::failure_kinds();
  // The loop indexes both tables with one counter, so their lengths must agree first.
  ASSERT_EQ(shared.size(), kFailureKinds.size());
  for (size_t i = 0; i < shared.size(); ++i) {
    SCOPED_TRACE(kFailureKinds[i].name);
    EXPECT_EQ(shared[i].name, kFailureKinds[i].name);
    EXPECT_EQ(shared[i].suggests_update, kFailureKinds[i].suggests_update);
  }
}

TEST(Contract, ContractCommandsTakeTheirKindFromTheDataFile) {
  CommandTable table;
  // No kind is passed to add, so the Sync expected below has to come from the contract.
  table.add("get_history", [](const Call&) { return Answer::null(); });
  table.add("not_in_the_contract", [](const Call&) { return Answer::null(); });
  EXPECT_EQ(table.find("get_history")->kind, CommandKind::Sync);
  EXPECT_FALSE(contract::command_kind("not_in_the_contract"));
}

}  // namespace
}  // namespace halvexa::commands
