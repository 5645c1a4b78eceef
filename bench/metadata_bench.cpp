// yt-dlp output to video records: a 5,000-entry flat playlist and 30 full
// video dumps of about 1 MB each, as the analysis receives them.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "downloader/metadata/parse.hpp"
#include "downloader/runner/runner.hpp"

namespace {

using halvexa::json::Value;

// Reads the whole file in binary, so the bytes reach the parser unchanged. A file that cannot be
// opened gives an empty string, not an error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(HALVEXA_FIXTURES_DIR) + "/ytdlp/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parses the first line alone, so a fixture must hold its whole record there; text that does not
// parse gives a default Value. The text must yield at least one line, as front() is taken without
// a check.
Value first_value(const std::string& text) {
  auto v = halvexa::json::parse(halvexa::text::lines(text).front());
  return v.ok() ? *v : Value();
}

// 5,000 flat lines as yt-dlp prints them for a long playlist.
const std::string& flat_playlist_output() {
  // Built on the first call and kept, so later calls cost nothing.
  static const std::string out = [] {
    Value line = first_value(fixture("playlist_flat.jsonl"));
    std::string all;
    for (int i = 0; i < 5000; ++i) {
      // Counting from 100000 keeps six digits throughout, so each id has 11 characters:
      // v100000xyzA for the first, v104999xyzA for the last.
      std::string id = "v" + std::to_string(100000 + i) + "xyzA";
      line.set("id", id);
      line.set("url", "https://www.youtube.com/watch?v=" + id);
      line.set("webpage_url", "https://www.youtube.com/watch?v=" + id);
      line.set("title", "Episode " + std::to_string(i + 1) + " — walnut, oak & ash");
      line.set("playlist_index", static_cast<int64_t>(i + 1));
      all += halvexa::json::write(line);
      all += '\n';
    }
    return all;
  }();
  return out;
}

// A full dump grown to about 1 MB the way real ones are: automatic captions
// in many languages, each with several formats and long signed addresses.
const std::string& full_dump_output() {
  static const std::string out = [] {
    Value dump = first_value(fixture("video_full.json"));
    Value captions = Value::object();
    // Supplies most of the size: 200 languages times 6 formats make 1,200 addresses, and 700 bytes
    // in each come to 840,000.
    std::string signed_part(700, 'q');
    for (int lang = 0; lang < 200; ++lang) {
      Value formats = Value::array();
      for (auto ext : {"json3", "srv1", "srv2", "srv3", "ttml", "vtt"}) {
        Value f = Value::object();
        f.set("ext", ext);
        f.set("url", "https://www.youtube.com/api/timedtext?v=dQ8wA4rT1yU&ei=" + signed_part +
                         "&lang=l" + std::to_string(lang) + "&fmt=" + ext);
        f.set("name", "Language " + std::to_string(lang));
        formats.push_back(std::move(f));
      }
      captions.set("l" + std::to_string(lang), std::move(formats));
    }
    dump.set("automatic_captions", std::move(captions));
    return halvexa::json::write(dump) + "\n";
  }();
  return out;
}

void BM_FlatPlaylist5000(benchmark::State& state) {
  // Fetched before the loop, so that building the text stays out of the measured time.
  const std::string& out = flat_playlist_output();
  for (auto _ : state) {
    auto values = halvexa::parse_json_lines(out);
    auto parsed = halvexa::parse_ytdlp_entries(values, "https://www.youtube.com/playlist?list=PLx");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_FlatPlaylist5000)->Unit(benchmark::kMillisecond);

// One iteration parses the same dump 30 times, so the reported time is for all 30 together.
void BM_FullDumps30(benchmark::State& state) {
  const std::string& one = full_dump_output();
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i) {
      auto values = halvexa::parse_json_lines(one);
      // The dump is written as a single line, so the text is parsed line by line yet holds just
      // one record.
      for (const auto& v : values) {
        auto parsed = halvexa::parse_playlist_json(v, "https://www.youtube.com/watch?v=x");
        benchmark::DoNotOptimize(parsed);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 30 * one.size()));
  // Shows the real size of one dump, which shifts with the fixture.
  state.counters["dump_bytes"] = static_cast<double>(one.size());
}
BENCHMARK(BM_FullDumps30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
