// The app's own URI scheme (the embedded front end) and the asset scheme
// (local files the page may show, as plan_asset_reply decides).
#include "platform/linux/shell/shell.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "kr/app/ui/embedded_files.hpp"

namespace kr::app::linux_shell {

// Answers the web view's requests for two custom URI schemes. serve_app looks up embedded
// front-end files by path, while serve_asset lets plan_asset_reply choose file, status, range and
// headers from the shell's current asset scope and then carries out that plan. Both end the same
// way: a body stream and a header list are put into a response, which finishes the request even on
// failure, then as a 404. Registration passes the shell as a raw pointer, so it must outlive the
// requests of its web context.
void LinuxShell::register_uri_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  for (const std::string_view scheme : {app_scheme, asset_scheme}) {
    const std::string s(scheme);
    // Secure keeps the web view from treating content of these schemes as mixed content;
    // CORS-enabled lets pages make cross-origin requests to them.
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(app_scheme).c_str(), serve_app, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(asset_scheme).c_str(), serve_asset, this,
                                         nullptr);
}

void LinuxShell::serve_app(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<LinuxShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Leading slashes are removed because embedded files are looked up by relative name:
  // "/assets/a.js" becomes "assets/a.js", and "/" becomes empty and so index.html.
  std::string_view file = path != nullptr ? path : "";
  while (file.starts_with('/')) file.remove_prefix(1);
  if (file.empty()) file = "index.html";
  // A URI on the app's scheme but with another host is answered like a missing file.
  const EmbeddedFile* found = on_app_origin(uri) ? find_embedded_file(file) : nullptr;
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  WebKitURISchemeResponse* response = nullptr;
  // Unpacking can fail for a file that exists. The error is logged and found is cleared, so the
  // request takes the 404 path below.
  auto content = found != nullptr ? embedded_file_content(*found) : kr::core::Result<std::string>{};
  if (found != nullptr && !content) {
    std::fprintf(stderr, "Korvendal: %s\n", content.error().message.c_str());
    found = nullptr;
  }
  if (found == nullptr) {
    GInputStream* empty = g_memory_input_stream_new();
    response = webkit_uri_scheme_response_new(empty, 0);
    g_object_unref(empty);
    webkit_uri_scheme_response_set_status(response, 404, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  } else {
    // The stream owns the decompressed copy until the web view has read it.
    const auto size = static_cast<gint64>(content->size());
    // The size was read before this move empties the content. The bytes point into the string,
    // which is therefore deleted by the GBytes free function and not here.
    auto* owned = new std::string(std::move(*content));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    response = webkit_uri_scheme_response_new(body, size);
    g_object_unref(body);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // The response's headers replace the type set above when the web view
    // reads them: without it there, a nosniff style sheet is dropped unread.
    const std::string mime(found->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    // The policy goes out with the page itself; scripts and styles are governed by the policy of
    // the document that loads them.
    if (file == "index.html") soup_message_headers_append(headers, "Content-Security-Policy", shell->csp_.c_str());
  }
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The scope is built anew for each request, so files picked or dropped a moment ago count at once.
// A null method, URI or range is passed on as "GET" or an empty string.
void LinuxShell::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<LinuxShell*>(self);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = request_headers != nullptr ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  AssetReply plan = plan_asset_reply(shell->asset_scope(), method != nullptr ? method : "GET",
                                     uri != nullptr ? uri : "", range != nullptr ? range : "");

  GInputStream* body = nullptr;
  gint64 body_length = 0;
  // A plan without a file or with length 0 opens nothing: its own status and headers go out with
  // an empty body.
  if (!plan.file.empty() && plan.length > 0) {
    GRef<GFile> file(g_file_new_for_path(plan.file.c_str()));
    GFileInputStream* stream = g_file_read(file.get(), nullptr, nullptr);
    if (stream != nullptr && plan.status == 206) {
      // A slice is read whole: the web view reads a response stream to its end.
      GBytes* bytes = nullptr;
      // With offset 1000 and length 500, this seeks to 1000 and reads bytes 1000 to 1499.
      if (g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(plan.offset), G_SEEK_SET, nullptr, nullptr)) {
        bytes = g_input_stream_read_bytes(G_INPUT_STREAM(stream), plan.length, nullptr, nullptr);
      }
      g_object_unref(stream);
      stream = nullptr;
      // A short read, say 300 of 500 bytes, counts as a failure, because the reply was planned for
      // the full length. It leaves body null and ends as a 404.
      if (bytes != nullptr && g_bytes_get_size(bytes) == plan.length) {
        body = g_memory_input_stream_new_from_bytes(bytes);
        body_length = static_cast<gint64>(plan.length);
      }
      if (bytes != nullptr) g_bytes_unref(bytes);
    } else if (stream != nullptr) {
      // Takes over the stream's reference instead of adding one; the unref after the response is
      // created releases it.
      body = G_INPUT_STREAM(stream);
      body_length = static_cast<gint64>(plan.length);
    }
    // The file may be gone or unreadable although the plan accepted it. The planned headers
    // describe content that is not being sent, so they are dropped with the status.
    if (body == nullptr) {
      plan.status = 404;
      plan.headers.clear();
    }
  }
  // Gives empty and failed replies a valid stream; body_length is still 0 on these paths.
  if (body == nullptr) body = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, body_length);
  g_object_unref(body);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(plan.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : plan.headers) {
    // Set on the response as well as in the header list, as serve_app does for its files.
    if (name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace kr::app::linux_shell
