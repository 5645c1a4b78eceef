/*
 * Fetches https addresses with libcurl, one or many at a time, and turns each outcome into a
 * response or a classed failure. Single GET and HEAD requests and batches all go through
 * Client::run, which drives a pool of transfers in the calling thread. There prepare refuses bad
 * addresses and configure sets the options, write_body collects the body while libcurl works, and
 * finish or failure_for builds the result. Each address is reported once through on_done, and an
 * empty slot in the transfer list means that nothing is open for that address.
 */
#include "core/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "core/text.hpp"

namespace halvexa::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

// libcurl keeps the address of this object and of `error` once configure has run, so a Transfer
// must stay where it was allocated. Moving the unique_ptr that prepare returns moves the
// ownership, not the object.
struct Transfer {
  EasyPtr handle;
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
  const ChunkFn* on_chunk = nullptr;
  char error[CURL_ERROR_SIZE] = {};
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The cap is inclusive: with a cap of 10 and 8 bytes held, a piece of 2 is kept and a piece of 3
  // ends the transfer. This also covers answers that announce no length, which cannot be refused
  // up front.
  if (t->body.size() + n > t->cap) {
    t->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->body.append(data, n);
  if (t->on_chunk && *t->on_chunk) {
    curl_off_t length = -1;
    std::optional<uint64_t> total;
    if (curl_easy_getinfo(t->handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length >= 0)
      total = static_cast<uint64_t>(length);
    (*t->on_chunk)(n, total);
  }
  return n;
}

// Sets every option of one request; false when libcurl refuses one of them,
// so that no request ever goes out with a weaker set-up than intended.
bool configure(Transfer& t, const std::string& url, const ClientOptions& o) {
  CURL* h = t.handle.get();
  bool ok = true;
  // One refusal keeps `ok` false for good; the later options are still set, and prepare then
  // throws the transfer away.
  auto set = [&](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, o.max_redirects));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  if (o.ca_file) {
    std::string ca = o.ca_file->string();
    set(curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str()));  // libcurl copies the text
    set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  }
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent.c_str()));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count())));
  // Under 1 byte per second for the whole stall time ends the transfer with the same code as the
  // total limit, so both come out as Timeout.
  if (o.stall_timeout.count() > 0) {
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stall_timeout.count())));
  }
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));
  set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body_bytes)));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error));
  t.cap = o.max_body_bytes;
  return ok;
}

Failure failure_for(CURLcode code, const Transfer& t) {
  std::string text = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
  // Asked first because a stop by write_body reaches us as a plain write error, which would
  // otherwise be classed as Transfer.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return {FailureKind::TooLarge, "the answer is larger than the client accepts"};
  if (code == CURLE_OPERATION_TIMEDOUT) return {FailureKind::Timeout, text};
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
    return {FailureKind::BadAddress, text};
  return {FailureKind::Transfer, text};
}

// Any completed exchange is a Response, a 404 or 500 included, so callers must look at `status`
// themselves. The handle must still be alive here.
RequestResult finish(CURLcode code, Transfer& t) {
  if (code != CURLE_OK) return failure_for(code, t);
  Response r;
  curl_easy_getinfo(t.handle.get(), CURLINFO_RESPONSE_CODE, &r.status);
  // The text belongs to the handle, so it is copied before the caller of finish frees the
  // transfer.
  char* final_url = nullptr;
  if (curl_easy_getinfo(t.handle.get(), CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK &&
      final_url)
    r.final_url = final_url;
  r.body = std::move(t.body);
  return r;
}

// Builds a transfer, or the failure that stops the request before it starts.
std::variant<std::unique_ptr<Transfer>, Failure> prepare(const std::string& url,
                                                         const ClientOptions& o) {
  if (!is_https_address(url)) return Failure{FailureKind::BadAddress, "only https:// is allowed"};
  // libcurl gets the address as a C string and would stop at the NUL, fetching a different address
  // from the one given.
  if (url.find('\0') != std::string::npos)
    return Failure{FailureKind::BadAddress, "the address holds a NUL byte"};
  auto t = std::make_unique<Transfer>();
  t->handle.reset(curl_easy_init());
  if (!t->handle) return Failure{FailureKind::Transfer, "could not create a request"};
  if (!configure(*t, url, o))
    return Failure{FailureKind::Transfer, "the request could not be set up securely"};
  return t;
}

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_https_address(std::string_view url) {
  return text::istarts_with_ascii(url, "https://");
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  global_init();
}

RequestResult Client::get(const std::string& url, std::stop_token stop) const {
  return get(url, ChunkFn{}, std::move(stop));
}

RequestResult Client::get(const std::string& url, const ChunkFn& on_chunk,
                          std::stop_token stop) const {
  // Through the pool, whose wait a stop request can interrupt.
  std::optional<RequestResult> out;
  // run works in this thread and reports before it returns, so the references to `out` and
  // `on_chunk` stay valid throughout.
  run(
      {url}, Extra{&on_chunk, false}, [&](std::size_t, RequestResult r) { out = std::move(r); },
      std::move(stop));
  if (!out) return Failure{FailureKind::Transfer, "could not start the request"};
  return std::move(*out);
}

RequestResult Client::head(const std::string& url, std::stop_token stop) const {
  std::optional<RequestResult> out;
  run(
      {url}, Extra{nullptr, true}, [&](std::size_t, RequestResult r) { out = std::move(r); },
      std::move(stop));
  if (!out) return Failure{FailureKind::Transfer, "could not start the request"};
  return std::move(*out);
}

void Client::get_many(const std::vector<std::string>& urls,
                      const std::function<void(std::size_t index, RequestResult result)>& on_done,
                      std::stop_token stop) const {
  run(urls, Extra{}, on_done, std::move(stop));
}

// Works in three steps: start every address that can be started, drive the pool until none is
// open, and report each result as it comes. A slot of `transfers` is non-null just while its
// request is open, which keeps an address from being reported twice.
void Client::run(const std::vector<std::string>& urls, const Extra& extra,
                 const std::function<void(std::size_t index, RequestResult result)>& on_done,
                 std::stop_token stop) const {
  struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
  };
  // Declared ahead of `transfers` and `wake` so that it is destroyed after them; the wake callback
  // must never see a dead pool.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) {
    for (std::size_t i = 0; i < urls.size(); ++i)
      on_done(i, Failure{FailureKind::Transfer, "could not create a request"});
    return;
  }

  std::vector<std::unique_ptr<Transfer>> transfers(urls.size());
  std::size_t running_count = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    auto prepared = prepare(urls[i], options_);
    if (auto* f = std::get_if<Failure>(&prepared)) {
      on_done(i, *f);
      continue;
    }
    transfers[i] = std::move(std::get<std::unique_ptr<Transfer>>(prepared));
    transfers[i]->on_chunk = extra.on_chunk;
    // Pieces are counted against the announced length, so the body must
    // come as it is, not compressed.
    if (extra.on_chunk && *extra.on_chunk)
      curl_easy_setopt(transfers[i]->handle.get(), CURLOPT_ACCEPT_ENCODING, nullptr);
    if (extra.head) curl_easy_setopt(transfers[i]->handle.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(transfers[i]->handle.get(), CURLOPT_PRIVATE, reinterpret_cast<void*>(i));
    // Wait for a connection that can carry several requests at once rather
    // than opening one connection per request.
    curl_easy_setopt(transfers[i]->handle.get(), CURLOPT_PIPEWAIT, 1L);
    if (curl_multi_add_handle(multi.get(), transfers[i]->handle.get()) != CURLM_OK) {
      transfers[i].reset();
      on_done(i, Failure{FailureKind::Transfer, "could not start the request"});
      continue;
    }
    ++running_count;
  }

  // Wakes the pool's wait at once when the caller is asked to stop.
  std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
  // Leaves `running_count` as it is, so the loop must be left right after a call.
  auto fail_open = [&](const Failure& failure) {
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      if (!transfers[i]) continue;
      curl_multi_remove_handle(multi.get(), transfers[i]->handle.get());
      transfers[i].reset();
      on_done(i, failure);
    }
  };

  while (running_count > 0) {
    if (stop.stop_requested()) {
      fail_open(Failure{FailureKind::Stopped, "the request was stopped"});
      break;
    }
    int still_running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &still_running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* priv = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
      auto index = reinterpret_cast<std::size_t>(priv);
      // Copied out first: the message is no longer valid once its handle is removed from the pool.
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi.get(), msg->easy_handle);
      RequestResult result = finish(code, *transfers[index]);
      transfers[index].reset();
      --running_count;
      on_done(index, std::move(result));
    }
    if (running_count == 0) break;
    // Looked at only after the finished transfers were read, so those keep their real result.
    if (mc != CURLM_OK) {
      // The pool itself broke: every request still open fails.
      fail_open(Failure{FailureKind::Transfer, curl_multi_strerror(mc)});
      break;
    }
    // Each transfer carries its own total time-out, so this wait always ends.
    curl_multi_poll(multi.get(), nullptr, 0, 200, nullptr);
  }
}

}  // namespace halvexa::http
