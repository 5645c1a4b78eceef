/*
 * Answers WebKit's requests for two custom URI schemes. The page scheme serves the embedded build,
 * decompressed on each request and sent with the content security policy; the asset scheme serves
 * local files that the shared AssetScope resolves, whole or in ranges. Both handlers check the
 * origin first and answer each request once, mostly through finish or finish_text. Registration
 * has to reach the web context before pages use the schemes.
 */
#include "schemes.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/app_config.hpp"
#include "embedded.hpp"

namespace halvexa::platform {

namespace {

// Largest slice served for one range request; players ask again for more.
constexpr uint64_t kMaxRangeBytes = 8ull << 20;

// Takes over `headers`, which may be null, but not `body`: the stream holds its own reference, so
// callers still drop theirs. `content_type` is copied because a string_view need not end in a zero
// byte, which WebKit's C interface needs.
void finish(WebKitURISchemeRequest* request, int status, const char* reason, GBytes* body,
            std::string_view content_type, SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The reason phrase doubles as the body. Its bytes are not copied, so `reason` must outlive the
// response; string literals do.
void finish_text(WebKitURISchemeRequest* request, int status, const char* reason,
                 SoupMessageHeaders* headers = nullptr) {
  GBytes* body = g_bytes_new_static(reason, strlen(reason));
  finish(request, status, reason, body, "text/plain; charset=utf-8", headers);
  g_bytes_unref(body);
}

SoupMessageHeaders* new_headers() {
  return soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
}

bool request_host_is(WebKitURISchemeRequest* request, std::string_view origin) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(origin)) return false;
  uri.remove_prefix(origin.size());
  return uri.empty() || uri[0] == '/';
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  if (!request_host_is(request, config::kPageOrigin)) {
    finish_text(request, 404, "Not Found");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The root stands for the main window's page, so that the embedded lookup, which wants an exact
  // path, finds it.
  if (path.empty() || path == "/") path = "/" + std::string(config::kMainWindow.page);
  const EmbeddedFile* file = find_embedded(page_files(), path);
  auto bytes = file ? decompress(*file) : std::nullopt;
  if (!bytes) {
    finish_text(request, 404, "Not Found");
    return;
  }
  SoupMessageHeaders* headers = new_headers();
  std::string csp(config::kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  // The bytes point into this string without copying it; it is deleted when the last reference to
  // them goes, which can be after this function returns.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  finish(request, 200, "OK", body, content_type_for(path), headers);
  g_bytes_unref(body);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& scope = *static_cast<std::shared_ptr<AssetScope>*>(data);
  auto forbidden = [&] { finish_text(request, 403, "Forbidden"); };
  if (!request_host_is(request, config::kAssetOrigin)) return forbidden();
  // The path as sent, still percent-encoded.
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  uri.remove_prefix(config::kAssetOrigin.size());
  // Cuts off query and fragment; with neither, find_first_of gives npos and the whole path stays.
  uri = uri.substr(0, uri.find_first_of("?#"));
  auto local = asset_path_from_url_path(uri);
  if (!local) return forbidden();
  // From here on only the path the scope returned is used, for opening, for the size and for the
  // content type.
  auto canonical = scope->resolve(*local);
  if (!canonical) return forbidden();

  GFile* file = g_file_new_for_path(canonical->c_str());
  GFileInputStream* in = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  struct stat st {};
  if (!in || stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (in) g_object_unref(in);
    return forbidden();
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string type(content_type_for(canonical->filename().string()));

  const char* range_header = nullptr;
  if (SoupMessageHeaders* req = webkit_uri_scheme_request_get_http_headers(request))
    range_header = soup_message_headers_get_one(req, "Range");
  RangeRequest range = parse_range_header(range_header ? range_header : "", size);

  SoupMessageHeaders* headers = new_headers();
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  // The page reads files into blobs for its media player, which cannot load this scheme.
  std::string page_origin(config::kPageOrigin);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", page_origin.c_str());
  if (range.kind == RangeKind::Unsatisfiable) {
    // A 416 sends no file data, so the stream is closed here; the headers pass to finish_text.
    g_object_unref(in);
    std::string value = "bytes */" + std::to_string(size);
    soup_message_headers_append(headers, "Content-Range", value.c_str());
    finish_text(request, 416, "Range Not Satisfiable", headers);
    return;
  }
  // The whole file is streamed from disk as WebKit reads it, so the slice limit does not apply and
  // nothing large is held in memory.
  if (range.kind == RangeKind::Whole) {
    soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(in), static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(in);
    return;
  }
  uint64_t first = range.range.first;
  uint64_t last = range.range.last;
  // Both ends are inclusive, hence the ones. For a 20000000-byte file and the range 0 to 19999999,
  // the limit of 8388608 bytes moves `last` to 8388607.
  if (last - first + 1 > kMaxRangeBytes) last = first + kMaxRangeBytes - 1;
  std::string slice(last - first + 1, '\0');
  gsize got = 0;
  bool ok =
      g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(first), G_SEEK_SET, nullptr, nullptr) &&
      g_input_stream_read_all(G_INPUT_STREAM(in), slice.data(), slice.size(), &got, nullptr,
                              nullptr);
  g_object_unref(in);
  if (!ok || got == 0) {
    // No response has taken the headers yet, so they are released here; the 403 goes out without
    // them.
    soup_message_headers_unref(headers);
    return forbidden();
  }
  slice.resize(got);
  // The file may have shrunk since its size was read. Content-Range has to describe the bytes
  // really sent: 100 bytes read from offset 500 give 500-599.
  last = first + got - 1;
  std::string value =
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  soup_message_headers_append(headers, "Content-Range", value.c_str());
  auto* owned = new std::string(std::move(slice));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  finish(request, 206, "Partial Content", body, type, headers);
  g_bytes_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  std::string scheme(config::kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<AssetScope> scope) {
  std::string scheme(config::kAssetScheme);
  // WebKit carries only a raw pointer to the handler, so a shared_ptr on the heap keeps the scope
  // alive until the destroy callback deletes it.
  auto* data = new std::shared_ptr<AssetScope>(std::move(scope));
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve_asset, data,
      [](gpointer p) { delete static_cast<std::shared_ptr<AssetScope>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Lets the page, whose origin differs, fetch assets across origins; the
  // Access-Control-Allow-Origin header sent by serve_asset then grants it the content.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace halvexa::platform
