// yt-dlp download output through the line handler: 100,000 lines in the
// forms current yt-dlp prints with --newline --progress and two --print
// options (plain and fragmented progress, unknown sizes, finished streams,
// FILE:: lines), one attempt's state, a clock that moves 1 ms per line.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "downloader/download/output_lines.hpp"

namespace {

using halvexa::SteadyTime;

constexpr size_t kLines = 100000;

std::string format_line(const char* pattern, double a, double b, double c, int d) {
  char buf[160];
  std::snprintf(buf, sizeof buf, pattern, a, b, c, d);
  return buf;
}

// One recorded-like cycle of 1,000 lines: a video stream, a fragmented
// stream, an audio stream, lines without sizes, finished streams and the
// final paths.
std::vector<std::string> cycle() {
  std::vector<std::string> out;
  for (int i = 0; i < 600; ++i)
    out.push_back(format_line("[download] %5.1f%% of %7.2fMiB at %7.2fMiB/s ETA 00:%02d", i / 6.0,
                              50.0, 2.5 + (i % 7) * 0.1, 59 - i / 11));
  for (int i = 0; i < 300; ++i)
    out.push_back(
        format_line("[download] %5.1f%% of ~ %7.2fMiB at %7.2fKiB/s ETA 00:%02d (frag 20/160)",
                    i / 3.0, 92.75, 5.62 + (i % 5), (300 - i) / 6));
  for (int i = 0; i < 90; ++i)
    out.push_back(format_line("[download] %5.1f%% of %7.2fMiB at %7.2fMiB/s ETA 00:%02d", i * 1.1,
                              3.57, 1.2 + (i % 3) * 0.05, (90 - i) / 3));
  for (int i = 0; i < 5; ++i) out.emplace_back("[download]   N/A% at  Unknown B/s ETA Unknown");
  for (int i = 0; i < 3; ++i)
    out.emplace_back("[download] 100% of    6.57KiB in 00:00:00 at 1.18MiB/s");
  out.emplace_back("FILE::/home/u/Videos/Some title [dQw4w9WgXcQ] [1080p].mp4");
  out.emplace_back("FILE::NA");
  return out;
}

const std::vector<std::string>& recorded_lines() {
  static const std::vector<std::string> lines = [] {
    auto one = cycle();
    std::vector<std::string> all;
    all.reserve(kLines);
    while (all.size() < kLines)
      for (const auto& l : one)
        if (all.size() < kLines) all.push_back(l);
    return all;
  }();
  return lines;
}

void BM_HandleDownloadLines100k(benchmark::State& state) {
  const auto& lines = recorded_lines();
  size_t events = 0;
  for (auto _ : state) {
    SteadyTime now = std::chrono::steady_clock::now();
    auto run = halvexa::new_attempt_run_state("mp4", now);
    halvexa::DownloadJob job;
    job.id = "0b7e4a1c-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
    job.format = "mp4";
    for (const auto& line : lines) {
      now += std::chrono::milliseconds(1);
      auto update = halvexa::handle_download_line(run, job, line, now);
      events += update.event.has_value();
      benchmark::DoNotOptimize(update);
    }
    benchmark::DoNotOptimize(job);
  }
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(lines.size());
  state.SetItemsProcessed(static_cast<int64_t>(total));
  state.counters["per_line"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HandleDownloadLines100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
