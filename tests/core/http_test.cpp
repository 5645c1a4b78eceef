/*
 * Runs the HTTPS client against a local TLS server and checks how each transfer ends: as a
 * response with whatever status came, or as a failure of a certain kind. The fixture's handlers
 * offer echoes, redirects, a large body and two kinds of stall that wait on release_. Tests start
 * from trusting() and then change the limit under test, so the kind of failure shows which limit
 * acted.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <stop_token>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "support/tls_server.hpp"

namespace halvexa::http {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = tls_.server();
    s.Get("/echo-agent", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("User-Agent"), "text/plain");
    });
    // The number from the path comes back in the body, so a test can tell which request an answer
    // belongs to.
    s.Get("/item/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("item " + req.matches[1].str(), "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"error\":true}", "application/json");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    s.Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(tls_.base_url() + "/item/7");
    });
    s.Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      // The redirect is refused for its scheme, so nothing has to listen at that address.
      res.set_redirect("http://127.0.0.1:9/item/7");
    });
    // Starts the answer, then stalls until the test lets it go.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain",
                                       [this](size_t offset, httplib::DataSink& sink) {
                                         // The offset counts the bytes sent so far. The first call
                                         // sees 0 and sends 9 bytes; the next sees 9 and goes on
                                         // to wait.
                                         if (offset == 0) {
                                           sink.write("{\"title\":", 9);
                                           return true;
                                         }
                                         // The wait is bounded at 400 times 5 ms, about 2 seconds,
                                         // even if nobody releases it.
                                         for (int i = 0; i < 400 && !release_; ++i)
                                           std::this_thread::sleep_for(5ms);
                                         sink.done();
                                         return true;
                                       });
    });
    // Sends its head, then nothing, until the test lets it go.
    s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        // Waits up to about 10 seconds, longer than the stall test allows the client.
        for (int i = 0; i < 2000 && !release_; ++i) std::this_thread::sleep_for(5ms);
        sink.done();
        return true;
      });
    });
    tls_.start();
  }
  // Lets handlers that are still waiting finish, so that the server can shut down promptly.
  void TearDown() override { release_ = true; }

  ClientOptions trusting() const {
    ClientOptions o;
    // Without the server's own certificate as authority the connection is refused, as
    // AnUntrustedCertificateFails shows.
    o.ca_file = tls_.cert_file();
    o.total_timeout = 2s;
    return o;
  }

  testing::TlsServer tls_;
  // Atomic because the test thread sets it while server threads poll it.
  std::atomic<bool> release_{false};
};

TEST_F(HttpClientTest, FetchesWithTheUserAgentAndAnyStatus) {
  Client client(trusting());
  auto r = client.get(tls_.base_url() + "/echo-agent");
  ASSERT_TRUE(r.ok()) << r.failure().text;
  EXPECT_EQ(r.response().status, 200);
  EXPECT_EQ(r.response().body, "Halvexa/1.0");

  auto missing = client.get(tls_.base_url() + "/missing");
  // ok() means the transfer was completed. A 404 is therefore a response with its body, not a
  // failure.
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.response().status, 404);
  EXPECT_EQ(missing.response().body, "{\"error\":true}");
}

TEST_F(HttpClientTest, HeadAsksForTheStatusOnly) {
  Client client(trusting());
  auto r = client.head(tls_.base_url() + "/big");
  ASSERT_TRUE(r.ok()) << r.failure().text;
  EXPECT_EQ(r.response().status, 200);
  // The same address gives 4096 bytes to a GET, so an empty body shows that only the head was
  // asked for.
  EXPECT_EQ(r.response().body, "");
  EXPECT_EQ(client.head(tls_.base_url() + "/missing").response().status, 404);
}

TEST_F(HttpClientTest, ReportsEachPieceOfBodyWithTheAnnouncedLength) {
  Client client(trusting());
  uint64_t seen = 0;
  std::vector<std::optional<uint64_t>> totals;
  // The callback gets the size of each piece, not a running sum, so the pieces have to add up to
  // 4096. The total comes from the announced length and is the same for every piece.
  auto r = client.get(tls_.base_url() + "/big", [&](std::size_t n, std::optional<uint64_t> total) {
    seen += n;
    totals.push_back(total);
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(seen, 4096u);
  ASSERT_FALSE(totals.empty());
  for (auto t : totals) EXPECT_EQ(t, 4096u);
}

TEST_F(HttpClientTest, AStalledAnswerEndsAtTheStallLimit) {
  ClientOptions o = trusting();
  // The total is set far above the 5 s checked below, so only the stall limit of 1 s can end the
  // request in time.
  o.total_timeout = 20s;
  o.stall_timeout = 1s;
  Client client(o);
  auto start = std::chrono::steady_clock::now();
  auto r = client.get(tls_.base_url() + "/silent");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, FailureKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "well before the total";
}

TEST_F(HttpClientTest, RefusesWhatIsNotPlainHttps) {
  struct Case {
    std::string path_or_url;
    FailureKind kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/item/1", FailureKind::BadAddress},
      {"ftp://127.0.0.1/x", FailureKind::BadAddress},
      {"/to-http", FailureKind::BadAddress},  // a redirect may not leave https
      {"/big", FailureKind::TooLarge},
  };
  ClientOptions o = trusting();
  // /big holds 4096 bytes, four times this cap.
  o.max_body_bytes = 1024;
  Client client(o);
  for (const auto& c : cases) {
    // Entries that start with a slash are paths on the test server; the others are complete
    // addresses.
    std::string url =
        c.path_or_url.front() == '/' ? tls_.base_url() + c.path_or_url : c.path_or_url;
    auto r = client.get(url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.failure().kind, c.kind) << url << ": " << r.failure().text;
  }
}

TEST_F(HttpClientTest, FollowsRedirectsToHttps) {
  Client client(trusting());
  auto r = client.get(tls_.base_url() + "/to-https");
  ASSERT_TRUE(r.ok()) << r.failure().text;
  EXPECT_EQ(r.response().body, "item 7");
  // final_url is the address that answered in the end, not the one that was asked for.
  EXPECT_EQ(r.response().final_url, tls_.base_url() + "/item/7");
}

TEST_F(HttpClientTest, AnUntrustedCertificateFails) {
  ClientOptions o;  // the system store does not know the test certificate
  o.total_timeout =
      30s;  // generous: the refusal is immediate, a slow sanitizer build must not time out first
  auto r = Client(o).get(tls_.base_url() + "/item/1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, FailureKind::Transfer);
}

TEST_F(HttpClientTest, TheTotalTimeOutCoversAnAnswerThatHasStarted) {
  ClientOptions o = trusting();
  // /stall sends its first bytes at once and then waits. The limit runs over the whole request, so
  // the arrival of data does not restart it.
  o.total_timeout = 150ms;
  auto r = Client(o).get(tls_.base_url() + "/stall");
  // Released before the assertions, so the handler does not wait out its time whichever way they
  // go.
  release_ = true;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, FailureKind::Timeout);
}

TEST_F(HttpClientTest, AStopRequestEndsOpenRequests) {
  ClientOptions o = trusting();
  // Far longer than the test needs, so that a time-out cannot be what ends the requests.
  o.total_timeout = 30s;
  Client client(o);
  for (bool many : {false, true}) {
    SCOPED_TRACE(many);
    std::stop_source stop;
    // Gives the requests 50 ms to get under way. Declared after the stop source, the thread is
    // joined before the source is destroyed.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    std::vector<FailureKind> kinds;
    if (many) {
      client.get_many(
          {tls_.base_url() + "/stall", tls_.base_url() + "/stall"},
          [&](std::size_t, RequestResult r) {
            // A request that completes is noted as Transfer, so an unexpected success cannot pass
            // for Stopped.
            kinds.push_back(r.ok() ? FailureKind::Transfer : r.failure().kind);
          },
          stop.get_token());
    } else {
      auto r = client.get(tls_.base_url() + "/stall", stop.get_token());
      kinds.push_back(r.ok() ? FailureKind::Transfer : r.failure().kind);
    }
    EXPECT_EQ(kinds, std::vector<FailureKind>(many ? 2 : 1, FailureKind::Stopped));
  }
  // Asked before it starts: nothing is sent.
  std::stop_source stopped;
  stopped.request_stop();
  auto r = client.get(tls_.base_url() + "/item/1", stopped.get_token());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, FailureKind::Stopped);
}

TEST_F(HttpClientTest, ManyRequestsEachReportOnceWithTheirIndex) {
  ClientOptions o = trusting();
  // Long enough for the quick answers even in a loaded sanitizer build; the stalled one still times
  // out.
  o.total_timeout = 2s;
  Client client(o);
  // Two good requests surround one refused for its scheme and one that runs into the time-out;
  // neither failure may disturb the others.
  std::vector<std::string> urls = {tls_.base_url() + "/item/0", "http://127.0.0.1:9/x",
                                   tls_.base_url() + "/stall", tls_.base_url() + "/item/3"};
  std::map<std::size_t, std::string> got;
  client.get_many(urls, [&](std::size_t i, RequestResult r) {
    // Answers may arrive in any order, so they are stored by index. A second report for the same
    // index fails here.
    EXPECT_FALSE(got.count(i));
    got[i] = r.ok() ? r.response().body : "failed";
  });
  release_ = true;
  EXPECT_EQ(got, (std::map<std::size_t, std::string>{
                     {0, "item 0"}, {1, "failed"}, {2, "failed"}, {3, "item 3"}}));
}

}  // namespace
}  // namespace halvexa::http
