#pragma once
// A small world for analysis tests: a temporary home with settings, the
// stand-in yt-dlp with scripted cases, a stand-in ffmpeg, and a loopback
// oEmbed server.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "shared/context.hpp"
#include "support/fake_tools.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace halvexa::testing {

inline std::string ytdlp_fixture(const std::string& name) {
  return read_text(std::filesystem::path(HALVEXA_FIXTURES_DIR) / "ytdlp" / name);
}

// One scripted yt-dlp answer, chosen when all of `when_args` are among the
// arguments of a run.
struct FakeCase {
  // The defaults allow short positional lists such as FakeCase{{}, "", "ERROR: Private video", 1}:
  // arguments to match, stdout, stderr, exit code, then the hang flag and the pid file.
  FakeCase(std::vector<std::string> when = {}, std::string out_text = {}, std::string err_text = {},
           int exit_code = 0, bool hangs = false, std::string pid_file = {})
      : when_args(std::move(when)),
        out(std::move(out_text)),
        err(std::move(err_text)),
        exit(exit_code),
        hang(hangs),
        grandchild_pid_file(std::move(pid_file)) {}
  std::vector<std::string> when_args;
  std::string out;
  std::string err;
  int exit = 0;
  bool hang = false;
  std::string grandchild_pid_file;  // start a process that holds the pipes
};

// The request handler holds a pointer to this object, so it has to stay where it was built; the
// mutex and the atomic member already rule out copies.
class AnalysisWorld {
 public:
  AnalysisWorld() {
    std::filesystem::create_directories(dir_ / "home");
    ffmpeg_ = dir_ / "bin" / "ffmpeg";
    std::filesystem::create_directories(ffmpeg_.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable.
    std::ofstream(ffmpeg_) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(ffmpeg_, std::filesystem::perms::owner_all);
    // Installs a yt-dlp that prints nothing and exits with 0, so ytdlp_ is a usable path even when
    // a test scripts no case.
    set_cases({});

    auto& s = oembed_.server();
    s.Get("/oembed", [this](const httplib::Request& req, httplib::Response& res) {
      std::string url = req.get_param_value("url");
      // Takes what follows the last "=": ".../watch?v=aaa" gives "aaa". Without a "=", rfind
      // returns npos, adding 1 wraps to 0, and the whole URL is the id.
      std::string id = url.substr(url.rfind('=') + 1);
      {
        // Recorded before the lookup, so requests for unknown ids count too. The lock covers only
        // the two lists; answers_ is read without it, so answers are set before an analysis
        // starts.
        std::lock_guard lock(mu_);
        requests_.push_back(req.target);
        agents_.push_back(req.get_header_value("User-Agent"));
      }
      auto it = answers_.find(id);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content("Not Found", "text/html");
        return;
      }
      // Waits at most 400 times 5 ms, about 2 s, and then sends the word itself as the body.
      // closing_ cuts the wait short when the world goes away.
      if (it->second == "stall") {
        for (int i = 0; i < 400 && !closing_; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      res.set_content(it->second, "application/json");
    });
    oembed_.start();
  }
  // Runs before the members are destroyed, so a stalled handler is released by the time oembed_
  // stops.
  ~AnalysisWorld() { closing_ = true; }

  // The answer of the oEmbed server for a video id; "stall" answers too late.
  void answer(const std::string& id, std::string body) { answers_[id] = std::move(body); }
  // The title goes into the JSON text unescaped, so it must not contain quotes or backslashes.
  static std::string oembed_body(const std::string& title) {
    return R"({"title":")" + title +
           R"(","author_name":"Someone","thumbnail_url":"https://i.ytimg.com/vi/t/hqdefault.jpg","type":"video"})";
  }

  // Replaces the whole script and may be called again after context(), as the tests do in loops.
  // The fallback's when_args are not written out.
  void set_cases(const std::vector<FakeCase>& cases, FakeCase fallback = {}) {
    // Empty parts give no step. The hang comes last, so output and the grandchild are scripted
    // ahead of it.
    auto step_list = [](const FakeCase& c) {
      json::Value steps = json::Value::array();
      if (!c.out.empty()) {
        json::Value s = json::Value::object();
        s.set("stdout", c.out);
        steps.push_back(std::move(s));
      }
      if (!c.err.empty()) {
        json::Value s = json::Value::object();
        s.set("stderr", c.err);
        steps.push_back(std::move(s));
      }
      if (!c.grandchild_pid_file.empty()) {
        json::Value s = json::Value::object();
        s.set("grandchild", c.grandchild_pid_file);
        steps.push_back(std::move(s));
      }
      if (c.hang) {
        json::Value s = json::Value::object();
        s.set("hang", true);
        steps.push_back(std::move(s));
      }
      return steps;
    };
    json::Value root = json::Value::object();
    // The same log path in each script; runs() reads it.
    root.set("record", (dir_ / "runs.jsonl").string());
    root.set("steps", step_list(fallback));
    root.set("exit", fallback.exit);
    json::Value list = json::Value::array();
    for (const auto& c : cases) {
      json::Value v = json::Value::object();
      json::Value when = json::Value::array();
      for (const auto& a : c.when_args) when.push_back(a);
      v.set("when_args", std::move(when));
      v.set("steps", step_list(c));
      v.set("exit", c.exit);
      list.push_back(std::move(v));
    }
    root.set("cases", std::move(list));
    ytdlp_ = install_fake_ytdlp(dir_ / "tools", json::write(root));
  }

  std::map<std::string, std::string> env_map() const {
    return {{"HOME", (dir_ / "home").string()},
            {"XDG_CONFIG_HOME", (dir_ / "home" / ".config").string()},
            {"XDG_DATA_HOME", (dir_ / "home" / ".local" / "share").string()},
            {"PATH", ""},
            {"YT_DLP_PATH", ytdlp_.string()},
            {"FFMPEG_PATH", ffmpeg_.string()}};
  }

  // An application context over this world: the recording host, the
  // temporary home, the stand-in tools and the loopback oEmbed server.
  AppContext context(std::map<std::string, std::string> overrides = {}) {
    auto vars = env_map();
    // An override replaces the entry of the same name, for instance YT_DLP_PATH with a path that
    // does not exist.
    for (auto& [k, v] : overrides) vars[k] = v;
    AppContext ctx;
    ctx.host = host_.host();
    ctx.env = env_from_map(vars);
    ctx.tools = ToolContext{env_from_map(vars), std::nullopt, std::nullopt, {}};
    auto& a = ctx.analysis;
    a.oembed_endpoint = oembed_.base_url() + "/oembed";
    // The loopback server speaks TLS with its own certificate, which the client has to be given to
    // accept it.
    a.ca_file = oembed_.cert_file();
    a.timeouts.oembed = std::chrono::milliseconds(5000);
    a.timeouts.playlist = std::chrono::milliseconds(5000);
    a.timeouts.site = std::chrono::milliseconds(5000);
    a.timeouts.search = std::chrono::milliseconds(5000);
    a.timeouts.probe_base = std::chrono::milliseconds(5000);
    a.timeouts.probe_per_link = std::chrono::milliseconds(0);
    return ctx;
  }

  // The arguments of every yt-dlp run so far, in order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::string text = read_text(dir_ / "runs.jsonl");
    for (auto line : text::lines(text)) {
      if (line.empty()) continue;
      auto v = json::parse(line);
      // Skips a line that does not parse, such as one still being written, so a test can poll this
      // while a run is going on.
      if (!v.ok()) continue;
      std::vector<std::string> args;
      for (const auto& a : v->find("argv")->as_array()) args.push_back(a.as_string());
      out.push_back(std::move(args));
    }
    return out;
  }

  std::vector<std::string> oembed_requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> oembed_agents() const {
    std::lock_guard lock(mu_);
    return agents_;
  }

  RecordingHost& host() { return host_; }
  const RecordingHost& host() const { return host_; }
  const std::filesystem::path& ytdlp() const { return ytdlp_; }
  const std::filesystem::path& ffmpeg() const { return ffmpeg_; }
  const TempDir& dir() const { return dir_; }

 private:
  // Declared first and so destroyed last: the tools, the home and the run log lie inside it.
  TempDir dir_;
  std::filesystem::path ytdlp_;
  std::filesystem::path ffmpeg_;
  RecordingHost host_;
  std::map<std::string, std::string> answers_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::string> agents_;
  // Set by the destructor and read on a server thread, hence atomic.
  std::atomic<bool> closing_{false};
  TlsServer oembed_;  // last: stopped before what its handler uses goes away
};

// The links (everything after "--") of a recorded run.
inline std::vector<std::string> links_of(const std::vector<std::string>& argv) {
  // "--" ends the options on a yt-dlp command line. Without it the result is empty, the same as
  // for a run with no links.
  auto it = std::find(argv.begin(), argv.end(), "--");
  if (it == argv.end()) return {};
  return {it + 1, argv.end()};
}

}  // namespace halvexa::testing
