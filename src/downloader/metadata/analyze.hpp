#pragma once
// The analysis engine: pasted links and search words to video records.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "records/video.hpp"

namespace halvexa {

struct AppContext;

inline constexpr std::string_view kRefusedServiceWarning =
    "Paid courses and DRM-protected platforms (Hotmart, Udemy, Kiwify and similar) are not "
    "supported.";
inline constexpr std::string_view kAnalysisStoppedText = "The analysis was stopped.";

// Sorts the links (refused, YouTube single video, YouTube collection, other
// site, unusable), looks single videos up through oEmbed at once and probes
// the failed ones (in as few yt-dlp runs as the command-line bound allows),
// runs yt-dlp once per collection, other-site link and search text, and drops
// duplicate records. Only a missing yt-dlp or ffmpeg, or a stop, ends the
// call with an error; every other failure is a warning or an unusable link
// of the answer. Sends analyze://progress through the host.
// The time limits and the oEmbed address are the context's `analysis`.
// `stop` ends the run in progress and the call (kAnalysisStoppedText).
Result<AnalyzeResult> analyze_inputs(const AppContext& context,
                                     const std::vector<std::string>& urls,
                                     const std::vector<std::string>& queries,
                                     std::stop_token stop = {});

}  // namespace halvexa
