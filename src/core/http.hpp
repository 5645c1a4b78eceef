#pragma once
// A small HTTPS client on libcurl.
//
// Only https:// addresses are fetched, and redirects are followed only to
// https:// addresses. Certificates and host names are always verified; the
// trusted certificates may be replaced (a test's throw-away certificate), but
// verification cannot be switched off. The proxy variables of the
// environment (https_proxy, no_proxy, ...) are honoured as libcurl does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace halvexa::http {

inline constexpr std::string_view kUserAgent = "Halvexa/1.0";

struct ClientOptions {
  std::string user_agent = std::string(kUserAgent);
  // The whole request: connecting, sending and reading the complete answer.
  std::chrono::milliseconds total_timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer that receives nothing for this long is ended as a time-out,
  // so a dead connection never holds a caller for the whole total limit.
  // Whole seconds; zero leaves it off.
  std::chrono::seconds stall_timeout{30};
  // Answers with a longer body are refused rather than held in memory.
  std::size_t max_body_bytes = 16u * 1024u * 1024u;
  long max_redirects = 5;
  // When set, only the certificates of this PEM file are trusted, in place of
  // the system's store (a loopback test server's own certificate).
  std::optional<std::filesystem::path> ca_file;
};

struct Response {
  long status = 0;
  std::string body;
  std::string final_url;  // after redirects
};

// Why a request failed; `text` describes it for logs.
enum class FailureKind { BadAddress, Timeout, TooLarge, Transfer, Stopped };

struct Failure {
  FailureKind kind = FailureKind::Transfer;
  std::string text;
};

class RequestResult {
 public:
  RequestResult(Response r) : response_(std::move(r)) {}
  RequestResult(Failure f) : failure_(std::move(f)) {}
  bool ok() const { return response_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Response& response() const { return *response_; }
  Response& response() { return *response_; }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Response> response_;
  std::optional<Failure> failure_;
};

// Whether the address may be requested at all: https:// in any letter case.
bool is_https_address(std::string_view url);

// Told of each piece of body received: its length, and the length the
// answer announced (Content-Length), if any.
using ChunkFn = std::function<void(std::size_t chunk, std::optional<uint64_t> total)>;

// Safe for concurrent use: every request has its own handles.
class Client {
 public:
  explicit Client(ClientOptions options = {});

  const ClientOptions& options() const { return options_; }

  // One GET request. A stop request ends it at once (FailureKind::Stopped).
  RequestResult get(const std::string& url, std::stop_token stop = {}) const;
  // A GET whose body pieces are reported to `on_chunk` as they arrive.
  RequestResult get(const std::string& url, const ChunkFn& on_chunk,
                    std::stop_token stop = {}) const;
  // One HEAD request: the status of the answer, no body.
  RequestResult head(const std::string& url, std::stop_token stop = {}) const;

  // Several GET requests run concurrently on one connection pool, in the
  // calling thread. `on_done` is called once per address, in the order the
  // requests finish, with the address's index in `urls`. A stop request
  // ends every request still open (FailureKind::Stopped).
  void get_many(const std::vector<std::string>& urls,
                const std::function<void(std::size_t index, RequestResult result)>& on_done,
                std::stop_token stop = {}) const;

 private:
  struct Extra {
    const ChunkFn* on_chunk = nullptr;
    bool head = false;
  };
  void run(const std::vector<std::string>& urls, const Extra& extra,
           const std::function<void(std::size_t index, RequestResult result)>& on_done,
           std::stop_token stop) const;

  ClientOptions options_;
};

// Prepares libcurl for use by several threads; called by the client itself,
// and harmless to call again.
void global_init();

}  // namespace halvexa::http
