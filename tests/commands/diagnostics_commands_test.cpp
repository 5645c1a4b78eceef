// get_binary_versions and get_diagnostics with stand-in tools and a
// loopback server as the connectivity target.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "stores/settings.hpp"
#include "support/fake_tools.hpp"
#include "support/test_app.hpp"
#include "support/tls_server.hpp"

namespace halvexa::commands {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary that is flushed and closed at the end of its statement, so the script
// is complete before its mode is set and before anything runs it.
void write_script(const stdfs::path& path, const std::string& body) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << body;
  stdfs::permissions(path, stdfs::perms(0755));
}

// Tests steer the connectivity check through the path they ask for: the loopback server answers
// /status/N with status N. Tools are small scripts that a test names through environment
// variables.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_.server().Get("/status/(\\d+)",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        ++requests_;
                        method_ = req.method;
                        res.status = std::stoi(req.matches[1].str());
                        if (res.status == 301 || res.status == 302)
                          res.set_header("Location", "/status/200");
                        // 299 marks the slow answer. Its 1.5 seconds must stay above the
                        // one-second limit set by the test of a slow peer.
                        if (res.status == 299) std::this_thread::sleep_for(1500ms);
                        res.set_content("body", "text/plain");
                      });
    tls_.start();
    tools_ = app_.home() / "tools";
  }

  std::shared_ptr<AppContext> context(std::map<std::string, std::string> vars,
                                      const std::string& target = "/status/200") {
    // Each call makes a new context, so a limit or target changed by a test stays with that
    // context.
    auto c = app_.context(std::move(vars));
    c->services.connectivity = tls_.base_url() + target;
    // Limits a busy machine never reaches; the tests of the limits set
    // their own, below what the stand-ins take.
    c->services.connectivity_timeout = 20s;
    // The test server's own certificate serves as the trusted CA; without it the TLS connection
    // would not be accepted.
    c->services.ca_file = tls_.cert_file();
    c->services.version_timeout = 20s;
    return c;
  }
  json::Value call(const std::shared_ptr<AppContext>& c, const std::string& name) {
    Dispatcher d(c, application_commands());
    Answer a = d.call_now(name, "{}");
    EXPECT_TRUE(a.ok) << a.error;
    return *json::parse(a.json);
  }

  testing::TestApp app_;
  testing::TlsServer tls_;
  stdfs::path tools_;
  // Atomic because the handler that counts runs on the server's threads and not on the test's.
  std::atomic<int> requests_{0};
  std::string method_;
};

TEST_F(Diagnostics, WithNoToolAnywhereEveryStatusIsNotInstalled) {
  auto v = call(context({}), "get_binary_versions");
  // Comparing the whole text also fixes the order of the fields and requires explicit nulls for a
  // tool that was not found.
  EXPECT_EQ(json::write(v),
            R"({"appVersion":"1.2.0","ytdlp":{"installed":false,"version":null,"path":null},)"
            R"("ffmpeg":{"installed":false,"version":null,"path":null},)"
            R"("ffprobe":{"installed":false,"version":null,"path":null}})");
}

TEST_F(Diagnostics, VersionLinesComeFromTheFirstNonBlankLineOfEitherStream) {
  // Prints an empty line, a line of two spaces, then the version with spaces around it. Both blank
  // lines are skipped and the result is trimmed to 2026.03.01.
  write_script(tools_ / "yt-dlp", "#!/bin/sh\nprintf '\\n  \\n  2026.03.01  \\nmore\\n'\n");
  // Writes only to standard error and exits with 1, yet its line still counts as the version.
  write_script(tools_ / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version 5.1' >&2\nexit 1\n");
  auto pid_file = tools_ / "ffprobe.pid";
  // exec replaces the shell with sleep under the same process id, so the id in the file is that of
  // the process left hanging.
  write_script(tools_ / "ffprobe",
               "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  auto c = context({{"YT_DLP_PATH", (tools_ / "yt-dlp").string()},
                    {"FFMPEG_PATH", (tools_ / "ffmpeg").string()},
                    {"FFPROBE_PATH", (tools_ / "ffprobe").string()}});
  // Long enough for the two quick scripts and for this one to write its id, but far below its 30
  // seconds of sleep.
  c->services.version_timeout = 3s;
  auto v = call(c, "get_binary_versions");
  EXPECT_EQ(json::write(*v.find("ytdlp")), R"({"installed":true,"version":"2026.03.01","path":")" +
                                               (tools_ / "yt-dlp").string() + "\"}");
  EXPECT_EQ(*v.find("ffmpeg")->get_string("version"), "ffmpeg version 5.1");
  // A version run past its limit yields nothing and is not left running.
  EXPECT_TRUE(v.find("ffprobe")->find("version")->is_null());
  EXPECT_TRUE(v.find("ffprobe")->find("installed")->as_bool());
  auto pid = std::stoi(testing::read_text(pid_file));
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
  // has waited for would still be found, so this also shows that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the hanging version run was killed";
}

TEST_F(Diagnostics, AFoundToolThatCannotRunStillCountsAsInstalled) {
  write_script(tools_ / "ffmpeg", "not a program");
  // Takes away the execute bits that write_script has set. The file is still found at its path,
  // and that alone makes it installed.
  stdfs::permissions(tools_ / "ffmpeg", stdfs::perms(0644));
  auto v = call(context({{"FFMPEG_PATH", (tools_ / "ffmpeg").string()}}), "get_binary_versions");
  EXPECT_EQ(json::write(*v.find("ffmpeg")),
            R"({"installed":true,"version":null,"path":")" + (tools_ / "ffmpeg").string() + "\"}");
}

TEST_F(Diagnostics, TheConnectionCountsForSuccessAndTheTwoRedirectsOnly) {
  const std::pair<int, bool> cases[] = {{200, true},  {204, true},  {301, true}, {302, true},
                                        {403, false}, {429, false}, {500, false}};
  for (auto [status, internet] : cases) {
    auto v = call(context({}, "/status/" + std::to_string(status)), "get_diagnostics");
    EXPECT_EQ(v.find("internet")->as_bool(), internet) << status;
  }
  // Holds the method of the latest request. HEAD asks for the status and headers without a body.
  EXPECT_EQ(method_, "HEAD");
}

TEST_F(Diagnostics, ASlowOrMissingPeerMeansNoInternetAndTheReportIsStillFilled) {
  auto slow_context = context({}, "/status/299");
  // Below the 1.5 seconds the server waits, so the check gives up before the answer comes.
  slow_context->services.connectivity_timeout = 1s;
  auto slow = call(slow_context, "get_diagnostics");
  EXPECT_FALSE(slow.find("internet")->as_bool());
  auto c = context({});
  // Nothing is expected to listen on this loopback port, so the connection fails instead of being
  // slow.
  c->services.connectivity = "https://127.0.0.1:9/";
  auto v = call(c, "get_diagnostics");
  EXPECT_FALSE(v.find("internet")->as_bool());
  EXPECT_EQ(*v.get_string("appVersion"), "1.2.0");
  EXPECT_FALSE(v.find("ytdlp")->find("installed")->as_bool());
}

TEST_F(Diagnostics, OnlyAnExistingFolderIsAValidDownloadDirectory) {
  auto c = context({});
  auto file = app_.home() / "a-file";
  std::ofstream(file) << "x";
  auto folder = app_.home() / "Videos";
  stdfs::create_directories(folder);
  const std::pair<stdfs::path, bool> cases[] = {
      {folder, true}, {file, false}, {app_.home() / "missing", false}};
  for (const auto& [path, valid] : cases) {
    AppSettings s = load_settings(c->env);
    s.downloadDirectory = path.string();
    ASSERT_TRUE(save_settings_file(c->env, s).ok());
    auto v = call(c, "get_diagnostics");
    // The configured path is reported as it stands even when it is not valid; only the flag tells
    // the cases apart.
    EXPECT_EQ(*v.get_string("downloadDirectory"), path.string());
    EXPECT_EQ(v.find("downloadDirectoryValid")->as_bool(), valid) << path;
  }
  // Checking a folder must not create it, or the next report would call it valid.
  EXPECT_FALSE(stdfs::exists(app_.home() / "missing"));
}

TEST_F(Diagnostics, ABlankDownloadFolderReportsTheDefaultOne) {
  auto c = context({});
  AppSettings s = load_settings(c->env);
  // Spaces alone count as no folder, so the report must name the default instead of echoing them.
  s.downloadDirectory = "   ";
  ASSERT_TRUE(save_settings_file(c->env, s).ok());
  auto v = call(c, "get_diagnostics");
  EXPECT_EQ(*v.get_string("downloadDirectory"), default_download_dir(c->env));
}

}  // namespace
}  // namespace halvexa::commands
