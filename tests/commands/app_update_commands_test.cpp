/*
 * Exercises updating from end to end: a local TLS server hands out a manifest and a package,
 * generated minisign keys sign the package, and commands go through the dispatcher against a small
 * file that plays the installed program. Most fixture tests call offer(), run the check or install
 * command, then compare the exact answer, the program's bytes, the recorded restarts and the log.
 * Package requests are counted, which tells a refusal before the download from one after it. Plain
 * tests cover the helpers for keys, versions, dates, signed comments and restart arguments.
 */
#include "commands/app_update.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "downloader/queue/queue.hpp"
#include "support/fake_tools.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/tls_server.hpp"

namespace halvexa::commands {
namespace {

namespace stdfs = std::filesystem;

// The placeholder is found anywhere in the key but only in capitals, so "placeholder" passes.
// Whether the text is a real key is not judged here; that fails later, when a command uses it.
TEST(UpdaterConfigured, NeedsAKeyThatIsNotBlankOrAPlaceholder) {
  EXPECT_FALSE(updater_configured(""));
  EXPECT_FALSE(updater_configured(" \t\n"));
  EXPECT_FALSE(updater_configured("RWQPLACEHOLDERxyz"));
  EXPECT_TRUE(updater_configured("placeholder"));
  EXPECT_TRUE(updater_configured("dW50cnVzdGVk"));
}

// Parts compare as numbers from left to right, so 1.10.0 is above 1.9.9 although "10" sorts before
// "9" as text. Missing parts do not make a version newer or older by themselves: 2 is above 1.9,
// and 1.2 is not above 1.2.0.
TEST(UpdateVersions, OnlyAStrictlyHigherVersionIsNewer) {
  // Dereferences without a check, so only well-formed versions may go through this helper; the
  // malformed ones below call parse_version directly.
  auto v = [](const char* t) { return *parse_version(t); };
  EXPECT_TRUE(is_newer_version(v("1.2.1"), v("1.2.0")));
  EXPECT_TRUE(is_newer_version(v("1.10.0"), v("1.9.9")));
  EXPECT_TRUE(is_newer_version(v("2"), v("1.9")));
  EXPECT_FALSE(is_newer_version(v("1.2.0"), v("1.2.0")));
  EXPECT_FALSE(is_newer_version(v("1.2"), v("1.2.0")));
  EXPECT_FALSE(is_newer_version(v("1.1.9"), v("1.2.0")));
  for (const char* bad : {"", "1..2", "1.2.x", "v1.2", "1.2.0-beta", " 1.2", "-1.2"})
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
}

// The hour loses its leading zero (08 becomes 8) while minutes and seconds keep theirs. A missing
// fraction is shown as .0, .250 becomes .25, and Z becomes +00:00:00. The time is not converted to
// UTC: 18:05:09 at +02:00 stays 18:05:09. Text that is not a date gives no value.
TEST(UpdateDateText, ShowsTheFractionWithoutTrailingZerosAndTheFullOffset) {
  EXPECT_EQ(update_date_text("2025-05-01T08:30:00Z"), "2025-05-01 8:30:00.0 +00:00:00");
  EXPECT_EQ(update_date_text("2025-05-01T18:05:09.250+02:00"), "2025-05-01 18:05:09.25 +02:00:00");
  EXPECT_EQ(update_date_text("2025-12-31T00:00:00.000000001-03:30"),
            "2025-12-31 0:00:00.000000001 -03:30:00");
  EXPECT_EQ(update_date_text("yesterday"), std::nullopt);
}

// Gives each test its own home, server, keys and program file. The request handlers read the
// fixture's fields when a request arrives, so a test changes what the server answers by assigning
// a field between two calls.
class AppUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = tls_.server();
    s.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
    });
    s.Get("/package", [this](const httplib::Request&, httplib::Response& res) {
      ++package_requests_;
      // Runs before the body is handed over, so a test can change the program's state after the
      // install command has begun and before it holds the package.
      if (while_downloading_) while_downloading_();
      if (chunked_) {
        res.set_chunked_content_provider(
            "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
              // Sends at most 4,096 bytes a call. The 300,011-byte package takes 74 calls, the
              // last one carrying 1,003 bytes and ending the stream.
              size_t n = std::min<size_t>(4096, package_.size() - offset);
              sink.write(package_.data() + offset, n);
              if (offset + n == package_.size()) sink.done();
              return true;
            });
      } else {
        res.set_content(package_, "application/octet-stream");
      }
      // The body goes out whatever the status is, so an install that ignored a 404 would still
      // receive a package that verifies.
      res.status = package_status_;
    });
    tls_.start();

    program_ = app_.home() / "opt" / "halvexa" / "halvexa";
    stdfs::create_directories(program_.parent_path());
    std::ofstream(program_, std::ios::binary) << "old program";
    // 300,011 bytes: enough for several chunks, and well over the file size limit that the
    // full-disk test sets.
    package_ = std::string(300'000, 'p') + "new program";
    context_ = app_.context();
    Services& services = context_->services;
    services.update_endpoint = tls_.base_url() + "/updates/latest.json";
    services.update_pubkey = keys_.public_key_setting();
    services.download_site = "halvexa.example";
    services.ca_file = tls_.cert_file();
    services.program_path = program_;
    // Only records the path. A real restart would replace the test process before it could look at
    // the result.
    services.restart = [this](const stdfs::path& p) { restarted_.push_back(p); };
    // The dispatcher is tied to this context. Tests may still change its services afterwards,
    // since the commands read them when called, but a test that makes a new context needs a new
    // dispatcher too.
    dispatcher_ = std::make_unique<Dispatcher>(context_, application_commands());
  }

  // Writes a manifest with one linux-x86_64 package. The version and `extra` go in as they are, so
  // `extra` has to be empty or start with a comma; the signature is escaped and quoted by
  // append_escaped. Nothing here checks that the signature fits the version, which lets tests
  // offer mismatches.
  void offer(const std::string& version, const std::string& signature,
             const std::string& extra = R"(,"notes":"Faster.","pub_date":"2025-05-01T08:30:00Z")") {
    std::string sig;
    json::append_escaped(sig, signature);
    manifest_ = R"({"version":")" + version + "\"" + extra +
                R"(,"platforms":{"linux-x86_64":{"url":")" + tls_.base_url() +
                R"(/package","signature":)" + sig + "}}}";
  }
  // The package's signature as a release carries it: its trusted comment
  // names the version and the platform.
  std::string release(const std::string& version, const std::string& platform = "linux-x86_64") {
    testing::SignOptions o;
    o.trusted_comment =
        "timestamp:1767225600\tfile:halvexa\tversion:" + version + "\tplatform:" + platform;
    // Signs package_ as it is at this moment, so a test that changed the package would have to do
    // so before calling this.
    return keys_.sign(package_, o);
  }
  Answer call(const std::string& name, const std::string& args = "{}") {
    return dispatcher_->call_now(name, args);
  }
  std::vector<std::string> log_lines(const std::string& level) {
    std::vector<std::string> out;
    for (const auto& e : context_->log->entries())
      if (e.level == level) out.push_back(e.message);
    return out;
  }
  // A refusal for a package a copy from the download site would replace.
  static std::string elsewhere(const std::string& why) {
    return "The update was not installed: " + why + ". Download it from halvexa.example instead.";
  }
  static constexpr const char* kBadSignature =
      "The update was not installed: its package does not carry a valid signature, so it may "
      "have been damaged or altered on the way. Your version is unchanged; try again later.";

  testing::TestApp app_;
  testing::TlsServer tls_;
  testing::MinisignKeys keys_;
  std::shared_ptr<AppContext> context_;
  std::unique_ptr<Dispatcher> dispatcher_;
  stdfs::path program_;
  std::string manifest_ = "{}";
  int manifest_status_ = 200;
  int package_status_ = 200;
  std::string package_;
  bool chunked_ = false;
  // Atomic because the server's handler counts while it serves a command that the test's own
  // thread is waiting for.
  std::atomic<int> package_requests_{0};
  std::function<void()> while_downloading_;
  std::vector<stdfs::path> restarted_;
};

TEST_F(AppUpdate, WithoutAUsableKeyNeitherCommandReachesTheNetwork) {
  for (const char* key : {"", "   ", "xxPLACEHOLDERxx"}) {
    context_->services.update_pubkey = key;
    for (const char* command : {"app_check_update", "app_install_update"})
      EXPECT_EQ(call(command), Answer::failure(std::string(kUpdatesNotSetUpText))) << key;
  }
  // Neither blank nor a placeholder, so it passes the first test and fails only when the updater
  // is built from it. That is why the answer changes from "not set up" to "check failed".
  context_->services.update_pubkey = "configured but not a key";
  EXPECT_EQ(call("app_check_update"), Answer::failure(std::string(kUpdateCheckFailedText)));
  EXPECT_TRUE(log_lines("warn").empty()) << "an updater that cannot be built is not logged";
}

TEST_F(AppUpdate, CheckReportsANewerVersionWithItsNotesAndDate) {
  // This signature names no platform, which the install command refuses. The check still reports
  // the version as available: it goes by the manifest and leaves the signature to the install.
  offer("1.3.0", keys_.sign(package_));
  EXPECT_EQ(call("app_check_update"),
            Answer::value_json(R"({"available":true,"current":"1.2.0","version":"1.3.0",)"
                               R"("notes":"Faster.","date":"2025-05-01 8:30:00.0 +00:00:00"})"));
  // With no `extra` the manifest has neither notes nor a date, and both come back as null instead
  // of being left out.
  offer("1.2.1", keys_.sign(package_), "");
  EXPECT_EQ(call("app_check_update"),
            Answer::value_json(R"({"available":true,"current":"1.2.0","version":"1.2.1",)"
                               R"("notes":null,"date":null})"));
}

TEST_F(AppUpdate, TheSameOrAnOlderVersionIsNoOffer) {
  // The running version is 1.2.0, so these are the same version, a lower one, and a lower one with
  // fewer parts.
  for (const char* version : {"1.2.0", "1.1.9", "0.9"}) {
    offer(version, keys_.sign(package_));
    EXPECT_EQ(call("app_check_update"),
              Answer::value_json(R"({"available":false,"current":"1.2.0","version":null,)"
                                 R"("notes":null,"date":null})"));
    // Install compares the versions itself and does not rely on an earlier check, so it stops here
    // without asking for the package.
    EXPECT_EQ(call("app_install_update"), Answer::failure(std::string(kAlreadyLatestText)));
  }
  EXPECT_EQ(package_requests_, 0);
  EXPECT_EQ(testing::read_text(program_), "old program");
}

TEST_F(AppUpdate, AFailedCheckIsLoggedOnlyByTheCheckCommand) {
  manifest_status_ = 500;
  EXPECT_EQ(call("app_check_update"), Answer::failure(std::string(kUpdateCheckFailedText)));
  ASSERT_EQ(log_lines("warn").size(), 1u);
  EXPECT_TRUE(log_lines("warn")[0].starts_with("update check failed: ")) << log_lines("warn")[0];
  // The user gets the same answer from install, but the log gains neither a second warning nor an
  // error.
  EXPECT_EQ(call("app_install_update"), Answer::failure(std::string(kUpdateCheckFailedText)));
  EXPECT_EQ(log_lines("warn").size(), 1u);
  EXPECT_TRUE(log_lines("error").empty());
  manifest_status_ = 200;
  // A manifest that arrives but cannot be parsed gives the same answer as one the server failed to
  // send.
  manifest_ = "not json";
  EXPECT_EQ(call("app_check_update"), Answer::failure(std::string(kUpdateCheckFailedText)));
}

TEST_F(AppUpdate, InstallsAVerifiedPackageReportingEachChunkAndRestarts) {
  offer("1.3.0", release("1.3.0"));
  EXPECT_EQ(call("app_install_update"), Answer::null());
  EXPECT_EQ(testing::read_text(program_), package_);
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  // The old program was written by a plain ofstream, which sets no execute bits, so 0755 has to
  // come from the install. Without it the restart could not run the new file.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(restarted_, std::vector<stdfs::path>{program_});
  auto events = app_.host().events_named("app-update://progress");
  ASSERT_FALSE(events.empty());
  // Starting from 0, each event must report more than the one before, so an event with nothing
  // received or a repeated count fails. The last must equal the whole package, and the total stays
  // the same throughout.
  uint64_t last = 0;
  for (const auto& e : events) {
    auto v = json::parse(e.payload);
    ASSERT_TRUE(v.ok());
    EXPECT_GT(v->find("downloaded")->as_uint(), last);
    last = v->find("downloaded")->as_uint();
    EXPECT_EQ(v->find("total")->as_uint(), package_.size());
  }
  EXPECT_EQ(last, package_.size());
  // Nothing is left beside the program.
  EXPECT_EQ(
      std::distance(stdfs::directory_iterator(program_.parent_path()), stdfs::directory_iterator()),
      1);
}

TEST_F(AppUpdate, AChunkedDownloadWithoutALengthReportsNoTotal) {
  // A chunked response carries no Content-Length, so there is no total to report. The received
  // count still has to reach 300,011.
  chunked_ = true;
  offer("1.3.0", release("1.3.0"));
  EXPECT_EQ(call("app_install_update"), Answer::null());
  auto events = app_.host().events_named("app-update://progress");
  ASSERT_GT(events.size(), 1u);
  for (const auto& e : events) EXPECT_NE(e.payload.find("\"total\":null"), std::string::npos);
  EXPECT_NE(events.back().payload.find("\"downloaded\":" + std::to_string(package_.size())),
            std::string::npos);
  EXPECT_EQ(testing::read_text(program_), package_);
}

TEST_F(AppUpdate, APackageThatDoesNotVerifyIsNeverWritten) {
  testing::MinisignKeys stranger;
  // The two options split a key from its id. wrong_id puts the stranger's id on a signature made
  // with the right key; stolen_id puts the right id on a signature made with the stranger's key.
  // Both must be refused, so a matching id alone is not enough, and neither is the right key under
  // another id.
  testing::SignOptions wrong_id;
  wrong_id.key_id = stranger.key_id;
  testing::SignOptions stolen_id;
  stolen_id.key_id = keys_.key_id;
  const std::pair<const char*, std::string> cases[] = {
      {"another package's signature", keys_.sign("other bytes")},
      {"another key's id", keys_.sign(package_, wrong_id)},
      {"another key with this id", stranger.sign(package_, stolen_id)},
      {"not a signature", "garbage"},
  };
  // No download site is offered: a copy fetched by hand would skip the
  // check that refused this one.
  for (const auto& [what, signature] : cases) {
    offer("1.3.0", signature);
    EXPECT_EQ(call("app_install_update"), Answer::failure(kBadSignature)) << what;
  }
  EXPECT_EQ(testing::read_text(program_), "old program");
  EXPECT_TRUE(restarted_.empty());
  auto errors = log_lines("error");
  // One error line for each refused case.
  ASSERT_EQ(errors.size(), 4u);
  for (const auto& line : errors) EXPECT_TRUE(line.starts_with("update install failed: ")) << line;
}

TEST_F(AppUpdate, AManifestOfferingWhatTheSignatureDoesNotSayIsRefusedBeforeAnythingIsWritten) {
  // Signs the real package with the right key and a comment of the test's choice, so the comment
  // is the only thing left to refuse.
  auto commented = [&](const std::string& comment) {
    testing::SignOptions o;
    o.trusted_comment = comment;
    return keys_.sign(package_, o);
  };
  testing::SignOptions shown;
  // The signature is made over a comment saying 1.1.0 while the text shown says 9.9.9, the version
  // offered below. Code that read the shown text without verifying it would find that everything
  // matches.
  shown.trusted_comment = "timestamp:1\tversion:1.1.0\tplatform:linux-x86_64";
  shown.shown_comment = "timestamp:1\tversion:9.9.9\tplatform:linux-x86_64";
  const std::string no_version = elsewhere("its package does not say which version it is");
  const std::string no_platform = elsewhere("its package does not say which system it is for");
  struct Case {
    std::string offered, signature, answer;
  };
  // The signed version has to equal the offered one: a signed 1.3.1 is refused for an offered
  // 1.3.0 although it is higher. Platforms compare as whole words, so linux-x86_64x does not pass
  // for linux-x86_64. A version given twice counts as not given, as does one that does not parse,
  // such as v1.3.0.
  const Case cases[] = {
      // A genuinely signed older build offered as a newer version.
      {"9.9.9", release("1.1.0"), elsewhere("its package is version 1.1.0, not the offered 9.9.9")},
      {"9.9.9", release("1.2.0"), elsewhere("its package is version 1.2.0, not the offered 9.9.9")},
      {"1.3.0", release("1.3.1"), elsewhere("its package is version 1.3.1, not the offered 1.3.0")},
      // Another platform's genuine build.
      {"1.3.0", release("1.3.0", "windows-x86_64"),
       elsewhere("its package is for windows-x86_64, not for this system (linux-x86_64)")},
      {"1.3.0", release("1.3.0", "linux-x86_64x"),
       elsewhere("its package is for linux-x86_64x, not for this system (linux-x86_64)")},
      // Comments that do not name both.
      {"1.3.0", keys_.sign(package_), no_platform},
      {"1.3.0", commented("version:1.3.0"), no_platform},
      {"1.3.0", commented("platform:linux-x86_64"), no_version},
      {"1.3.0", commented("version:1.3.0 version:1.1.0 platform:linux-x86_64"), no_version},
      {"1.3.0", commented("version:v1.3.0 platform:linux-x86_64"), no_version},
      // The comment shown is not the one signed: an altered signature.
      {"9.9.9", keys_.sign(package_, shown), kBadSignature},
  };
  for (const auto& c : cases) {
    offer(c.offered, c.signature);
    Answer answer = call("app_install_update");
    EXPECT_EQ(answer, Answer::failure(c.answer)) << answer.error;
    EXPECT_EQ(testing::read_text(program_), "old program");
  }
  EXPECT_TRUE(restarted_.empty());
  // Each refusal writes one error line, whether the signature itself or what it says was at fault.
  EXPECT_EQ(log_lines("error").size(), std::size(cases));
  // Both fields are read, with blanks or tabs between them.
  offer("1.3.0", commented("version:1.3.0 platform:linux-x86_64 file:halvexa"));
  // Goes through after all the refusals above, so a refused package leaves nothing behind that
  // blocks a later install.
  EXPECT_EQ(call("app_install_update"), Answer::null());
  EXPECT_EQ(testing::read_text(program_), package_);
}

TEST_F(AppUpdate, APackageThatCannotBeFetchedOrWrittenSaysSo) {
  offer("1.3.0", release("1.3.0"));
  // The package is validly signed, so the HTTP status is the only reason to refuse it. The answer
  // passes the status on to the user.
  for (int status : {404, 503}) {
    package_status_ = status;
    EXPECT_EQ(
        call("app_install_update"),
        Answer::failure("The update could not be downloaded: the update server answered HTTP " +
                        std::to_string(status) +
                        ". Check your connection and try again, or download it from "
                        "halvexa.example instead."));
  }
  package_status_ = 200;
  EXPECT_EQ(testing::read_text(program_), "old program");

  // A full disk: the site's copy would not fit either, so it is not offered.
  Answer full;
  {
    ::signal(SIGXFSZ, SIG_IGN);
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, the "os error 27" expected below.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so a process without privileges can
    // raise the soft one again. The limit holds for the whole process, test output included, and
    // is therefore lifted as soon as the call returns.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    full = call("app_install_update");
    ::setrlimit(RLIMIT_FSIZE, &saved);
  }
  EXPECT_EQ(full, Answer::failure("The update could not be installed: File system error: File too "
                                  "large (os error 27). Your version is unchanged."));
  EXPECT_EQ(testing::read_text(program_), "old program");
  EXPECT_TRUE(restarted_.empty());
  auto errors = log_lines("error");
  // Two failed downloads and one failed write.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "update install failed: the package download answered HTTP 404");
}

TEST_F(AppUpdate, AManifestWithoutAPackageForThisPlatformOffersNothing) {
  const std::string no_entry = R"({"version":"1.3.0","platforms":{"windows-x86_64":{"url":")" +
                               tls_.base_url() + R"(/package","signature":"x"}}})";
  // All three manifests announce 1.3.0, which is above the running 1.2.0, but none has a complete
  // entry for this platform: one lists only Windows, one has no platforms, and one gives a link
  // without a signature. Each counts as no offer and not as a failed check.
  for (const std::string& manifest :
       {no_entry, std::string(R"({"version":"1.3.0"})"),
        std::string(R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"https://x/p"}}})")}) {
    manifest_ = manifest;
    EXPECT_EQ(call("app_check_update"),
              Answer::value_json(R"({"available":false,"current":"1.2.0","version":null,)"
                                 R"("notes":null,"date":null})"))
        << manifest;
    EXPECT_EQ(call("app_install_update"), Answer::failure(std::string(kAlreadyLatestText)));
  }
  EXPECT_EQ(package_requests_, 0);
}

VideoItem queued_video(const std::string& id) {
  VideoItem v;
  v.id = id;
  v.url = "https://www.youtube.com/watch?v=" + id;
  v.title = "Clip " + id;
  v.available = true;
  return v;
}

std::vector<DownloadStatus> statuses(const DownloadQueue& queue) {
  std::vector<DownloadStatus> out;
  for (const auto& job : queue.queue_snapshot()) out.push_back(job.status);
  return out;
}

// Installing restarts the program, which cancels every download that has
// not ended; it goes on only once the user has agreed to that.
TEST_F(AppUpdate, DownloadsThatHaveNotEndedAreNotCancelledWithoutAsking) {
  // A queue without its worker: its jobs stay queued or paused.
  auto queue = std::make_shared<DownloadQueue>(*context_, 2, QueueOptions{});
  // The install command finds the queue through the context, so jobs count against the update only
  // once it is set there.
  context_->queue = queue;
  auto jobs = queue->enqueue_videos(
      {{queued_video("aaaaaaaaaa1"), queued_video("aaaaaaaaaa2"), queued_video("aaaaaaaaaa3")},
       "mp4",
       "best"});
  ASSERT_EQ(jobs.size(), 3u);
  queue->pause_job(jobs[1].id);
  // Leaves one job queued, one paused and one cancelled. A paused job still counts as unfinished
  // and a cancelled one does not, which makes the 2 in the answer below.
  queue->cancel_job(jobs[2].id);
  const auto before = statuses(*queue);
  ASSERT_EQ(before, (std::vector<DownloadStatus>{DownloadStatus::Queued, DownloadStatus::Paused,
                                                 DownloadStatus::Cancelled}));
  offer("1.3.0", release("1.3.0"));
  const Answer held = Answer::failure(
      "The update was not installed: 2 downloads have not finished, and installing the update "
      "restarts Halvexa, which cancels them.");
  // Left out, false and null all mean that the user has not agreed; only true lets the install go
  // on.
  for (const char* args : {"{}", R"({"cancelDownloads":false})", R"({"cancelDownloads":null})"})
    EXPECT_EQ(call("app_install_update", args), held) << args;
  EXPECT_EQ(package_requests_, 0) << "nothing is fetched while the downloads hold it";
  EXPECT_EQ(testing::read_text(program_), "old program");
  EXPECT_TRUE(restarted_.empty());
  // Being held must not touch the jobs: the statuses are the same as before the calls.
  EXPECT_EQ(statuses(*queue), before);
  // Waiting for the user's consent is not a failure, so unlike a refused package it leaves no
  // error in the log.
  EXPECT_TRUE(log_lines("error").empty());

  // Only the paused job is left now. It is enough to hold the update by itself, and the wording
  // changes to the singular.
  queue->cancel_job(jobs[0].id);
  EXPECT_EQ(call("app_install_update"),
            Answer::failure("The update was not installed: 1 download has not finished, and "
                            "installing the update restarts Halvexa, which cancels it."));

  // Agreed to: installed, and the restart ends the download.
  EXPECT_EQ(call("app_install_update", R"({"cancelDownloads":true})"), Answer::null());
  EXPECT_EQ(testing::read_text(program_), package_);
  EXPECT_EQ(restarted_, std::vector<stdfs::path>{program_});
}

TEST_F(AppUpdate, ADownloadStartedWhileThePackageArrivesKeepsTheProgramAsItIs) {
  auto queue = std::make_shared<DownloadQueue>(*context_, 2, QueueOptions{});
  context_->queue = queue;
  // The queue is empty when the command starts, so its first look finds nothing to ask about. The
  // job is added while the server answers the package request, and only a second look after the
  // download can notice it. The test for an empty queue keeps a repeated request from adding
  // another job.
  while_downloading_ = [&] {
    if (queue->queue_snapshot().empty())
      queue->enqueue_videos({{queued_video("bbbbbbbbbb1")}, "mp4", "best"});
  };
  offer("1.3.0", release("1.3.0"));
  EXPECT_EQ(call("app_install_update"),
            Answer::failure("The update was not installed: 1 download has not finished, and "
                            "installing the update restarts Halvexa, which cancels it."));
  // One request, where the test before had none: this refusal comes after the download and before
  // the program is replaced.
  EXPECT_EQ(package_requests_, 1);
  EXPECT_EQ(testing::read_text(program_), "old program");
  EXPECT_TRUE(restarted_.empty());
  EXPECT_EQ(statuses(*queue), std::vector<DownloadStatus>{DownloadStatus::Queued});
}

// The same with the real job task: a download that yt-dlp is receiving.
TEST_F(AppUpdate, ARunningDownloadIsNotCancelledWithoutAsking) {
  // The fake tool prints its destination and one progress line at 42%, then hangs, so the job
  // stays in the downloading state for as long as the test needs it.
  auto ytdlp = testing::install_fake_ytdlp(
      app_.home() / "tools",
      R"({"video_id": "abc123XYZ_0", "steps": [)"
      R"({"stdout": "[download] Destination: {temp}/x.f136.mp4\n"},)"
      R"({"stdout": "[download]  42.0% of    1.00MiB at  256.00KiB/s ETA 00:02\n"},)"
      R"({"hang": true}]})");
  // The tool paths are given when a context is made, so this test needs a new one. The services
  // set in SetUp belong to the old context and have to be set again, and the dispatcher is made
  // anew further down for the same reason.
  context_ = app_.context({{"YT_DLP_PATH", ytdlp.string()},
                           {"FFMPEG_PATH", "/usr/bin/ffmpeg"},
                           {"FFPROBE_PATH", "/usr/bin/ffprobe"}});
  Services& services = context_->services;
  services.update_endpoint = tls_.base_url() + "/updates/latest.json";
  services.update_pubkey = keys_.public_key_setting();
  services.download_site = "halvexa.example";
  services.ca_file = tls_.cert_file();
  services.program_path = program_;
  services.restart = [this](const stdfs::path& p) { restarted_.push_back(p); };
  context_->queue = create_download_queue(*context_, 1);
  dispatcher_ = std::make_unique<Dispatcher>(context_, application_commands());
  context_->queue->enqueue_videos({{queued_video("abc123XYZ_0")}, "mp4", "best"});
  auto status = [&] { return statuses(*context_->queue).at(0); };
  // The job starts on another thread, so its status is polled for up to 60 seconds. The assertion
  // after the loop tells a timeout from success.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (status() != DownloadStatus::Downloading && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(status(), DownloadStatus::Downloading);

  offer("1.3.0", release("1.3.0"));
  EXPECT_EQ(call("app_install_update"),
            Answer::failure("The update was not installed: 1 download has not finished, and "
                            "installing the update restarts Halvexa, which cancels it."));
  // The refused install must leave the running download going.
  EXPECT_EQ(status(), DownloadStatus::Downloading);
  EXPECT_EQ(testing::read_text(program_), "old program");
  EXPECT_EQ(call("app_install_update", R"({"cancelDownloads":true})"), Answer::null());
  EXPECT_EQ(testing::read_text(program_), package_);
  EXPECT_EQ(restarted_, std::vector<stdfs::path>{program_});
  // The fake tool never ends by itself and the recorded restart ends nothing, so the context is
  // closed here to stop the job before the fixture is torn down.
  close_app_context(*context_);
}

// Arguments with the program's own link scheme are dropped whatever their case, so a restart does
// not hand over the same link twice. The program's path and the other options stay in their order,
// and an empty list stays empty.
TEST(UpdateRestart, StartsAgainWithoutTheLinksItWasGiven) {
  EXPECT_EQ(
      restart_arguments({"/opt/halvexa/halvexa", "--automation",
                         "halvexa://add?url=https%3A%2F%2Fyoutu.be%2Fx", "HALVEXA:x", "--other"}),
      (std::vector<std::string>{"/opt/halvexa/halvexa", "--automation", "--other"}));
  EXPECT_EQ(restart_arguments({"/opt/halvexa/halvexa"}),
            std::vector<std::string>{"/opt/halvexa/halvexa"});
  EXPECT_TRUE(restart_arguments({}).empty());
}

TEST(UpdateRestart, TheUpdatedProgramGetsTheArgumentsWithoutTheLinks) {
  testing::TempDir dir;
  auto program = dir / "halvexa";
  auto seen = dir / "seen.txt";
  // The script writes its own path and then its arguments, one to a line. The stream is a
  // temporary that closes at the end of this statement; Linux refuses to run a file that is still
  // open for writing.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " << seen.string() << "\n";
  stdfs::permissions(program, stdfs::perms::owner_all);
  // A successful exec replaces the calling process, so it has to happen in a child while the test
  // waits in the parent.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Returns only if the exec failed. The child then leaves with 127 through _exit, which skips
    // the exit handlers and buffered output it copied from the test process. An exit status of 0
    // therefore shows that the script ran.
    exec_updated_program(program, {program.string(), "--automation", "halvexa://add?url=x"});
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_text(seen), program.string() + "\n--automation\n");
}

// The comment can be read from both kinds of signature the keys make, and text that is not a
// signature gives no value. A field's name has to start its word, so "subversion:1" holds no
// version. "version: 1.3.0" has the field with an empty value, because the blank ends it; that is
// not the same as having no such field.
TEST(UpdateSignedComment, ReadsTheFieldsAsTheVerificationReadsTheComment) {
  testing::MinisignKeys keys;
  testing::SignOptions o;
  o.trusted_comment = "timestamp:1\tversion:1.3.0 platform:linux-x86_64";
  EXPECT_EQ(signed_trusted_comment(keys.sign("x", o)), o.trusted_comment);
  EXPECT_EQ(signed_trusted_comment(keys.sign_file("x", o)), o.trusted_comment);
  EXPECT_EQ(signed_trusted_comment("garbage"), std::nullopt);
  EXPECT_EQ(comment_field(o.trusted_comment, "version"), "1.3.0");
  EXPECT_EQ(comment_field(o.trusted_comment, "platform"), "linux-x86_64");
  EXPECT_EQ(comment_field(o.trusted_comment, "file"), std::nullopt);
  EXPECT_EQ(comment_field("version: 1.3.0", "version"), "");
  EXPECT_EQ(comment_field("subversion:1", "version"), std::nullopt);
}

TEST_F(AppUpdate, AProgramInAFolderItCannotWriteIsLeftAlone) {
  // This signature names no platform and would be refused after a download. The folder is checked
  // earlier, so the answer speaks of the folder and the signature never matters.
  offer("1.3.0", keys_.sign(package_));
  if (::geteuid() == 0) {
    // Permission bits do not stop root; a folder of the kernel's does.
    context_->services.program_path = "/proc/halvexa";
  } else {
    // Creating or renaming a file needs write permission on its folder, whatever the mode of the
    // file itself, so 0555 is enough to keep the program from being replaced.
    stdfs::permissions(program_.parent_path(), stdfs::perms(0555));
  }
  const std::string folder =
      ::geteuid() == 0 ? std::string("/proc") : program_.parent_path().string();
  EXPECT_EQ(call("app_install_update"),
            Answer::failure("The update could not be installed: Halvexa's folder " + folder +
                            " cannot be written. Download it from halvexa.example instead."));
  // Makes the folder writable again, since otherwise its contents could not be deleted when the
  // test's home is cleaned up.
  stdfs::permissions(program_.parent_path(), stdfs::perms(0755));
  EXPECT_EQ(package_requests_, 0) << "nothing is downloaded for a program it cannot replace";
  EXPECT_EQ(testing::read_text(program_), "old program");
  ASSERT_EQ(log_lines("error").size(), 1u);
  // The log keeps its own wording of the cause, apart from the sentence the user is shown.
  EXPECT_NE(log_lines("error")[0].find("is not writable"), std::string::npos);
}

}  // namespace
}  // namespace halvexa::commands
