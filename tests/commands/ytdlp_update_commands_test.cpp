/*
 * Drives the update, check and cache commands through a real Dispatcher, with a local TLS server
 * playing both the release API and the download host. SetUp registers handlers that look up the
 * fixture's fields when a request arrives, so a test sets release_, binary_, sums_ or a flag first
 * and then issues the command. Changing the environment takes a new make_context call, which
 * replaces context and dispatcher together. Outcomes are judged by the Answer and by which files
 * remain in the data folder.
 */
#include "commands/ytdlp_update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "support/fake_tools.hpp"
#include "support/test_app.hpp"
#include "support/tls_server.hpp"

namespace halvexa::commands {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

TEST(NormalizeVersionTag, TrimsAndDropsOnlyLeadingLowerCaseVs) {
  // White space goes first, then the whole run of leading v characters, so both are dropped here.
  // A v further in and a capital V stay.
  EXPECT_EQ(normalize_version_tag("  vv2026.01.01 \n"), "2026.01.01");
  EXPECT_EQ(normalize_version_tag("2026.v1"), "2026.v1");
  EXPECT_EQ(normalize_version_tag("V2026.01.01"), "V2026.01.01");
  EXPECT_EQ(normalize_version_tag(""), "");
}

TEST(ChecksumFor, FindsTheNamedFilesHash) {
  // The second hash is upper case in the list but expected in lower case, so the lookup has to
  // normalize it.
  std::string a(64, 'a'), b(64, 'B');
  // The lines cover the plain form with two spaces, the form with an asterisk before the name and
  // a CRLF ending, and a hash of the wrong length. Each name is a prefix of the next, so a prefix
  // match could pick the wrong line.
  std::string sums = a + "  yt-dlp\n" + b + " *yt-dlp_linux\r\n" + "short  yt-dlp_linux_zip\n";
  EXPECT_EQ(checksum_for(sums, "yt-dlp_linux"), std::string(64, 'b'));
  EXPECT_EQ(checksum_for(sums, "yt-dlp"), a);
  // The name matches, but "short" has 5 characters instead of 64, so the line yields no hash.
  EXPECT_EQ(checksum_for(sums, "yt-dlp_linux_zip"), std::nullopt);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The tag becomes a path segment of the download address, where a slash or a question mark would
  // change which resource is asked for.
  EXPECT_FALSE(is_plain_release_tag("../../x"));
  EXPECT_FALSE(is_plain_release_tag("2026.01.01?x"));
  EXPECT_TRUE(is_plain_release_tag("2026.01.01"));
}

void write_script(const stdfs::path& path, const std::string& body) {
  stdfs::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of this statement. Linux refuses to execute a
  // file that is still open for writing.
  std::ofstream(path, std::ios::binary) << body;
  stdfs::permissions(path, stdfs::perms(0755));
}

// A stand-in yt-dlp build of `size` bytes that prints `version`.
std::string fake_build(const std::string& version, size_t size = 1'200'000) {
  // The final # turns the padding into a shell comment, and exit 0 ends the script before reaching
  // it.
  std::string s = "#!/bin/sh\necho '" + version + "'\nexit 0\n#";
  // One byte is kept back for the newline, so the result is exactly `size` bytes. A size below the
  // script's own length would cut the script.
  s.resize(size - 1, 'x');
  return s + "\n";
}

// Members are destroyed in reverse order, so dispatcher_ goes before the server and the folder
// that its commands use.
class YtdlpUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = tls_.server();
    s.Get("/repos/yt-dlp/yt-dlp/releases/latest",
          [this](const httplib::Request& req, httplib::Response& res) {
            // Written on a server thread; a test reads it only after the command has answered.
            agent_ = req.get_header_value("User-Agent");
            res.status = release_status_;
            res.set_content(release_, "application/json");
          });
    s.Get("/yt-dlp/yt-dlp/releases/download/2026.03.01/yt-dlp_linux",
          [this](const httplib::Request&, httplib::Response& res) {
            if (redirect_) return res.set_redirect(tls_.base_url() + "/assets/yt-dlp_linux");
            serve_binary(res);
          });
    s.Get("/assets/yt-dlp_linux",
          [this](const httplib::Request&, httplib::Response& res) { serve_binary(res); });
    s.Get("/yt-dlp/yt-dlp/releases/download/2026.03.01/SHA2-256SUMS",
          [this](const httplib::Request&, httplib::Response& res) {
            // The default list is computed from the current binary_, so a test that swaps the
            // build still gets a matching checksum. It leads with a different hash for the shorter
            // name yt-dlp, which would make the install fail if it were picked.
            res.set_content(sums_.value_or(std::string(64, '0') + "  yt-dlp\n" +
                                           sha256_hex(binary_) + "  yt-dlp_linux\n"),
                            "text/plain");
          });
    tls_.start();
    binary_ = fake_build("2026.03.01");
    // /bin/true stands in for FFmpeg: it can be run, does nothing and exits with 0.
    make_context({{"FFMPEG_PATH", "/bin/true"}});
  }
  // A handler still waiting in serve_binary sees this after at most one 10 ms sleep, instead of
  // holding up the server for its full 10 seconds.
  void TearDown() override { release_stall_ = true; }

  void serve_binary(httplib::Response& res) {
    res.status = binary_status_;
    if (!stall_) return res.set_content(binary_, "application/octet-stream");
    // The full length is announced although no byte follows, so the client has a reason to keep
    // waiting.
    res.set_content_provider(binary_.size(), "application/octet-stream",
                             [this](size_t, size_t, httplib::DataSink&) {
                               // The answer's head goes out, then nothing.
                               for (int i = 0; i < 1000 && !release_stall_; ++i)
                                 std::this_thread::sleep_for(10ms);
                               // Returning false breaks off the answer, either on release or after
                               // 1000 waits of 10 ms.
                               return false;
                             });
  }

  void make_context(std::map<std::string, std::string> vars) {
    context_ = app_.context(std::move(vars));
    context_->services.release_api = tls_.base_url();
    // This base ends in a slash; the API base above does not.
    context_->services.release_downloads = tls_.base_url() + "/";
    // The system store does not know the test server's certificate, so transfers need it named
    // here.
    context_->services.ca_file = tls_.cert_file();
    context_->services.stall_timeout = 1s;
    // Built anew with each context; a dispatcher kept from before would go on using the old one.
    dispatcher_ = std::make_unique<Dispatcher>(context_, application_commands());
  }
  Answer call(const std::string& name) { return dispatcher_->call_now(name, "{}"); }
  stdfs::path installed() const { return app_.data_dir() / "binaries" / "yt-dlp"; }
  // Every file below the application's data folder.
  std::vector<stdfs::path> data_files() const {
    std::vector<stdfs::path> out;
    // With the error code, a data folder that does not exist gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (auto& e : stdfs::recursive_directory_iterator(app_.data_dir(), ec))
      if (!e.is_directory()) out.push_back(e.path());
    return out;
  }

  testing::TestApp app_;
  testing::TlsServer tls_;
  std::shared_ptr<AppContext> context_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::string release_ =
      R"({"tag_name":"2026.03.01","html_url":"https://github.com/yt-dlp/yt-dlp/releases/tag/2026.03.01"})";
  int release_status_ = 200;
  std::string binary_;
  int binary_status_ = 200;
  std::optional<std::string> sums_;
  bool redirect_ = false;
  bool stall_ = false;
  // Atomic because the test thread sets it while a server thread polls it.
  std::atomic<bool> release_stall_{false};
  std::string agent_;
};

TEST_F(YtdlpUpdate, InstallsAReleaseWhoseChecksumMatchesIntoTheApplicationsFolderOnly) {
  auto elsewhere = app_.home() / "elsewhere" / "yt-dlp";
  write_script(elsewhere, "#!/bin/sh\necho 2020.01.01\n");
  // The environment names another copy of yt-dlp, yet the update has to go into the application's
  // own folder and leave that copy as it was.
  make_context({{"FFMPEG_PATH", "/bin/true"}, {"YT_DLP_PATH", elsewhere.string()}});
  EXPECT_EQ(call("update_ytdlp"), Answer::value_json("\"2026.03.01\""));
  EXPECT_EQ(testing::read_text(installed()), binary_);
  struct stat st {};
  ASSERT_EQ(::stat(installed().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(testing::read_text(elsewhere), "#!/bin/sh\necho 2020.01.01\n");
  EXPECT_EQ(agent_, "Halvexa/1.0");
  // A single file shows that no partial download or checksum list stays behind.
  EXPECT_EQ(data_files(), std::vector<stdfs::path>{installed()});
}

TEST_F(YtdlpUpdate, FollowsARedirectToTheDownload) {
  redirect_ = true;
  EXPECT_EQ(call("update_ytdlp"), Answer::value_json("\"2026.03.01\""));
}

TEST_F(YtdlpUpdate, WithoutFfmpegItStillInstallsAndAnswersUpdated) {
  // Drops the FFMPEG_PATH that SetUp supplied. The build is still installed, but the answer is the
  // word "updated" in place of a version.
  make_context({});
  EXPECT_EQ(call("update_ytdlp"), Answer::value_json("\"updated\""));
  EXPECT_EQ(testing::read_text(installed()), binary_);
}

TEST_F(YtdlpUpdate, AnUnverifiedOrIncompleteDownloadChangesNothing) {
  const std::string previous = fake_build("2025.01.01");
  // An older build is in place beforehand, so each failure can be shown to leave it untouched byte
  // for byte.
  write_script(installed(), previous);
  const std::string failed(kYtdlpDownloadFailedText);
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // In the short body case the checksum does match, because sums_ is unset and the list follows
  // binary_. The 999,999 bytes alone cause the refusal, one below the smallest size taken.
  const Case cases[] = {
      {"wrong checksum", [&] { sums_ = std::string(64, 'a') + "  yt-dlp_linux\n"; }},
      {"no checksum for the build", [&] { sums_ = std::string(64, 'a') + "  yt-dlp\n"; }},
      {"build not found", [&] { binary_status_ = 404; }},
      {"short body", [&] { binary_ = fake_build("2026.03.01", 999'999); }},
      {"release without a tag", [&] { release_ = R"({"message":"rate limited"})"; }},
      {"tag that is not a plain name", [&] { release_ = R"({"tag_name":"../x"})"; }},
      {"release query refused", [&] { release_status_ = 403; }},
  };
  for (const auto& c : cases) {
    // Everything is put back to a good release before arrange runs, so each case holds one fault
    // and does not depend on the order of the table.
    binary_ = fake_build("2026.03.01");
    binary_status_ = 200;
    sums_.reset();
    release_ = R"({"tag_name":"2026.03.01"})";
    release_status_ = 200;
    c.arrange();
    EXPECT_EQ(call("update_ytdlp"), Answer::failure(failed)) << c.what;
    EXPECT_EQ(testing::read_text(installed()), previous) << c.what;
    EXPECT_EQ(data_files(), std::vector<stdfs::path>{installed()}) << c.what;
  }
}

TEST_F(YtdlpUpdate, ABuildOfExactlyTheSmallestSizeIsTaken) {
  // The lower limit is inclusive: 1,000,000 bytes pass, while 999,999 are refused in the test
  // above.
  binary_ = fake_build("2026.03.01", 1'000'000);
  EXPECT_EQ(call("update_ytdlp"), Answer::value_json("\"2026.03.01\""));
}

TEST_F(YtdlpUpdate, AStalledDownloadEndsAtTheStallLimit) {
  stall_ = true;
  auto start = std::chrono::steady_clock::now();
  Answer a = call("update_ytdlp");
  EXPECT_FALSE(a.ok);
  // The stall limit is 1 s and the server gives up only after about 10 s, so ending within 4 s
  // shows that the client broke off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_FALSE(stdfs::exists(installed()));
}

TEST_F(YtdlpUpdate, OverlappingUpdatesTakeTurns) {
  Answer first, second;
  // call_now returns the finished answer, so overlapping needs a second thread. `first` belongs to
  // that thread until the join.
  std::thread other([&] { first = dispatcher_->call_now("update_ytdlp", "{}"); });
  second = call("update_ytdlp");
  other.join();
  EXPECT_EQ(first, Answer::value_json("\"2026.03.01\""));
  EXPECT_EQ(second, Answer::value_json("\"2026.03.01\""));
  EXPECT_EQ(data_files(), std::vector<stdfs::path>{installed()});
}

TEST_F(YtdlpUpdate, CheckComparesTheLocalVersionWithTheReleaseTag) {
  auto local = app_.home() / "tools" / "yt-dlp";
  write_script(local, "#!/bin/sh\necho 2026.03.01\n");
  // FFMPEG_PATH is left out: the check does its work without it.
  make_context({{"YT_DLP_PATH", local.string()}});
  struct Case {
    std::string release;
    std::string answer;
  };
  const std::string url = R"("releaseUrl":"https://r")";
  // Versions are compared for equality, not for age. "v2026.03.01" loses its v and matches,
  // "V2026.03.01" keeps its capital and differs, and the older 2026.02.01 also counts as an
  // update. Without a tag there is nothing to offer.
  const Case cases[] = {
      {R"({"tag_name":"v2026.03.01","html_url":"https://r"})",
       R"({"current":"2026.03.01","latest":"2026.03.01","updateAvailable":false,)" + url + "}"},
      {R"({"tag_name":"V2026.03.01","html_url":"https://r"})",
       R"({"current":"2026.03.01","latest":"V2026.03.01","updateAvailable":true,)" + url + "}"},
      {R"({"tag_name":"2026.02.01","html_url":"https://r"})",
       R"({"current":"2026.03.01","latest":"2026.02.01","updateAvailable":true,)" + url + "}"},
      {R"({"message":"Not Found"})",
       R"({"current":"2026.03.01","latest":null,"updateAvailable":false,"releaseUrl":null})"},
  };
  for (const auto& c : cases) {
    release_ = c.release;
    release_status_ = 404;  // the status is not looked at
    EXPECT_EQ(call("check_ytdlp_update"), Answer::value_json(c.answer)) << c.release;
  }
  // An answer that is not JSON fails the command, whereas a JSON object without a tag still gave
  // an answer with nulls.
  release_ = "<html>";
  EXPECT_FALSE(call("check_ytdlp_update").ok);
}

TEST_F(YtdlpUpdate, CheckWithoutALocalYtdlpOffersTheRelease) {
  // SetUp's context names no yt-dlp, so current is null and the release counts as an update.
  EXPECT_EQ(call("check_ytdlp_update"),
            Answer::value_json(
                R"({"current":null,"latest":"2026.03.01","updateAvailable":true,)"
                R"("releaseUrl":"https://github.com/yt-dlp/yt-dlp/releases/tag/2026.03.01"})"));
}

TEST_F(YtdlpUpdate, ClearCacheRunsYtdlpWithItsCacheOption) {
  // Both tools are missing or present independently below; yt-dlp is needed first, then FFmpeg.
  EXPECT_EQ(call("clear_ytdlp_cache"), Answer::failure("yt-dlp is missing or unavailable"));
  auto tool = app_.home() / "tools" / "yt-dlp";
  auto record = app_.home() / "tools" / "args";
  // The script records its arguments and exits with 3. The command still answers null, so a
  // non-zero exit does not count as a failure.
  write_script(tool, "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\nexit 3\n");
  make_context({{"YT_DLP_PATH", tool.string()}});
  EXPECT_EQ(call("clear_ytdlp_cache"), Answer::failure("FFmpeg is missing or unavailable"));
  // No record means yt-dlp was not run while FFmpeg was missing.
  EXPECT_FALSE(stdfs::exists(record));
  make_context({{"YT_DLP_PATH", tool.string()}, {"FFMPEG_PATH", "/bin/true"}});
  EXPECT_EQ(call("clear_ytdlp_cache"), Answer::null());
  EXPECT_EQ(testing::read_text(record), "--rm-cache-dir\n");
}

}  // namespace
}  // namespace halvexa::commands
