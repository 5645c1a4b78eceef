#pragma once

#include <array>
#include <string_view>

#include "core/json_record.hpp"

namespace halvexa {

// The state of a download job, also the status of a history entry.
enum class DownloadStatus {
  Queued,
  Preparing,
  Downloading,
  Merging,
  Completed,
  Failed,
  Cancelled,
  Skipped,
  Paused,
};

}  // namespace halvexa

namespace halvexa::json {
template <>
struct EnumInfo<DownloadStatus> {
  static constexpr std::string_view type_name = "DownloadStatus";
  static constexpr std::array<std::string_view, 9> names = {"queued",    "preparing", "downloading",
                                                            "merging",   "completed", "failed",
                                                            "cancelled", "skipped",   "paused"};
};
}  // namespace halvexa::json
