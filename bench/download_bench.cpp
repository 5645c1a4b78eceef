// A download of a served 50 MB clip through the program's download attempt
// (the current yt-dlp, its output read line by line, the finished-file check
// and the naming) beside yt-dlp alone, run with the very arguments the
// attempt gave it, in paired rounds on loopback. Prints each pair, wall time
// and CPU time (this process, the loopback server in it included, and every
// child it waited for), and the medians of the ratios program / yt-dlp
// alone. On a busy machine the CPU ratio is the steadier one. A report,
// never a verdict.
//
//   download_bench [--rounds N] [--megabytes M]
//
// The clip is made by Debian's ffmpeg at the start; yt-dlp reaches the
// loopback server as its web proxy, and its generic extractor reads a page
// holding a player set-up whose one source is the clip.

#include <httplib.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "downloader/download/attempt.hpp"
#include "shared/context.hpp"
#include "stores/settings.hpp"

namespace {

using namespace halvexa;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

const stdfs::path kYtdlp =
    stdfs::path(HALVEXA_SOURCE_DIR) / ".." / "shared" / "tools" / "yt-dlp" / "yt-dlp";
constexpr const char* kPage = "http://vimeo.com/halvexa/bench";
constexpr const char* kMedia = "http://vimeo.com/media/bench.mp4";

std::string read_all(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of this process and of the children it has reaped.
double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total +=
        u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

struct Took {
  double wall = -1;
  double cpu = 0;
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool run_quietly(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::seconds limit,
                 std::optional<std::vector<std::string>> environment = std::nullopt,
                 std::optional<stdfs::path> folder = std::nullopt) {
  process::Command c;
  c.program = program;
  c.args = args;
  c.base_env = std::move(environment);
  c.cwd = std::move(folder);
  process::WaitOptions wait;
  wait.timeout = limit;
  auto r = process::run(c, wait);
  return r && r->ending == process::Ending::Exited && r->status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  int megabytes = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view a = argv[i];
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--megabytes") megabytes = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!stdfs::is_regular_file(kYtdlp)) {
    std::fprintf(stderr, "the current yt-dlp is missing at %s\n", kYtdlp.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/halvexa-download-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const stdfs::path root = tmpl;
  const stdfs::path home = root / "home";
  const stdfs::path downloads = root / "Downloads";
  stdfs::create_directories(home / ".config" / "com.halvexa.app");
  stdfs::create_directories(downloads);

  // Lossless pictures, so the clip reaches its size in a few seconds of video.
  const stdfs::path clip = root / "clip.mp4";
  if (!run_quietly("/usr/bin/ffmpeg",
                   {"-v",         "error",   "-f",
                    "lavfi",      "-i",      "testsrc2=size=1280x720:rate=25",
                    "-f",         "lavfi",   "-i",
                    "sine",       "-t",      "600",
                    "-c:v",       "libx264", "-preset",
                    "ultrafast",  "-qp",     "0",
                    "-pix_fmt",   "yuv420p", "-c:a",
                    "aac",        "-fs",     std::to_string(megabytes * 1024 * 1024),
                    clip.string()},
                   std::chrono::seconds(600))) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  const std::string bytes = read_all(clip);
  std::printf("clip: %.1f MB\n", bytes.size() / 1048576.0);

  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == kPage) {
      res.set_content(std::string(R"(<!doctype html><html><head><title>Served clip</title>)"
                                  R"(</head><body><div id="player"></div><script>)"
                                  R"(jwplayer("player").setup({"sources":[{"file":")") +
                          kMedia +
                          R"(","type":"mp4","label":"720p","width":1280,"height":720}],)"
                          R"("title":"Served clip"});</script></body></html>)",
                      "text/html; charset=utf-8");
    } else if (req.path == kMedia) {
      res.set_content(bytes, "video/mp4");
    } else {
      res.status = 404;
    }
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  // yt-dlp behind a script that writes down its arguments (NUL after each),
  // its folder and its environment, so that yt-dlp alone runs as the
  // program runs it: same arguments, same folder, same Python.
  const stdfs::path args_file = root / "args";
  const stdfs::path folder_file = root / "folder";
  const stdfs::path env_file = root / "environment";
  const stdfs::path wrapper = root / "yt-dlp";
  std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << args_file.string()
                         << "'\npwd > '" << folder_file.string() << "'\nenv -0 > '"
                         << env_file.string() << "'\nexec '" << stdfs::canonical(kYtdlp).string()
                         << "' \"$@\"\n";
  stdfs::permissions(wrapper, stdfs::perms::owner_all);

  AppSettings settings;
  settings.downloadDirectory = downloads.string();
  settings.embedMetadata = false;
  settings.embedChapters = false;
  std::ofstream(home / ".config" / "com.halvexa.app" / "settings.json")
      << serialize_app_settings_pretty(settings);
  const std::map<std::string, std::string> vars = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local" / "share").string()},
      {"PATH", "/usr/bin:/bin"},
      {"YT_DLP_PATH", wrapper.string()},
      {"FFMPEG_PATH", "/usr/bin/ffmpeg"},
      {"FFPROBE_PATH", "/usr/bin/ffprobe"}};
  auto env = env_from_map(vars);
  AppContext ctx;
  ctx.env = env;
  ctx.tools = ToolContext{env, std::nullopt, std::nullopt, {}};
  ctx.host.emit = [](std::string_view, std::string) {};
  settings = load_settings(env);

  DownloadJob job;
  job.id = "0b7e6a52-8f1c-4c1e-9a59-3f0c2d4e5a61";
  job.videoId = "bench";
  job.url = kPage;
  job.title = "Served clip";
  job.format = "mp4";
  job.quality = "720";
  job.status = DownloadStatus::Preparing;

  auto clear_downloads = [&] {
    for (const auto& e : stdfs::directory_iterator(downloads)) stdfs::remove_all(e.path());
  };
  auto through_program = [&]() -> Took {
    clear_downloads();
    CancelFlag cancel;
    const double cpu = cpu_seconds();
    auto start = Clock::now();
    auto r = run_download_attempt(ctx, job, settings, job.quality, cancel);
    Took t{seconds_since(start), cpu_seconds() - cpu};
    if (!r || r->status != DownloadStatus::Completed) {
      std::fprintf(stderr, "the program's download did not complete: %s\n",
                   r ? r->error.value_or("").c_str() : "no result");
      return {};
    }
    return t;
  };
  auto alone = [&]() -> Took {
    clear_downloads();
    const auto args = split_at_nul(read_all(args_file));
    const auto environment = split_at_nul(read_all(env_file));
    std::string folder = read_all(folder_file);
    while (!folder.empty() && folder.back() == '\n') folder.pop_back();
    // The folder the download went to, emptied above, as the program leaves it.
    stdfs::create_directories(folder);
    const double cpu = cpu_seconds();
    auto start = Clock::now();
    if (!run_quietly(stdfs::canonical(kYtdlp).string(), args, std::chrono::seconds(600),
                     environment, stdfs::path(folder))) {
      std::fprintf(stderr, "yt-dlp alone failed\n");
      return {};
    }
    return Took{seconds_since(start), cpu_seconds() - cpu};
  };

  // One unmeasured download first, which also records the arguments. The
  // measured ones run yt-dlp itself, so the recording script costs neither
  // side anything.
  if (through_program().wall < 0) return 1;
  auto direct_vars = vars;
  direct_vars["YT_DLP_PATH"] = stdfs::canonical(kYtdlp).string();
  auto direct = env_from_map(direct_vars);
  ctx.env = direct;
  ctx.tools = ToolContext{direct, std::nullopt, std::nullopt, {}};
  std::vector<double> walls, cpus;
  for (int r = 0; r < rounds; ++r) {
    Took program, bare;
    // Each goes first in turn.
    if (r % 2 == 0) {
      program = through_program();
      bare = alone();
    } else {
      bare = alone();
      program = through_program();
    }
    if (program.wall < 0 || bare.wall < 0) return 1;
    walls.push_back(program.wall / bare.wall);
    cpus.push_back(program.cpu / bare.cpu);
    std::printf(
        "round %d  program %.3f s (cpu %.3f s)  yt-dlp alone %.3f s (cpu %.3f s)  ratio %.3f "
        "(cpu %.3f)\n",
        r + 1, program.wall, program.cpu, bare.wall, bare.cpu, walls.back(), cpus.back());
    std::fflush(stdout);
  }
  std::printf("median ratio over %d pairs: wall %.3f (%.3f to %.3f), cpu %.3f (%.3f to %.3f)\n",
              rounds, median_of(walls), *std::min_element(walls.begin(), walls.end()),
              *std::max_element(walls.begin(), walls.end()), median_of(cpus),
              *std::min_element(cpus.begin(), cpus.end()),
              *std::max_element(cpus.begin(), cpus.end()));
  server.stop();
  serving.join();
  stdfs::remove_all(root);
  return 0;
}
