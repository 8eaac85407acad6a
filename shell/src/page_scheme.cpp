#include <gio/gunixinputstream.h>

#include <charconv>
#include <string>
#include <string_view>

#include "shell_impl.hpp"
#include "shim_script.hpp"

namespace tervalo::shell {
namespace {

// The caller keeps its own reference to body and releases it afterwards. A length of -1 means that
// the size is not known.
void finish_with(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, std::string_view mime) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void refuse(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The URL path as sent (still percent-encoded), or empty when the URL is not of the pages' origin.
std::string request_path(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) {
    return {};
  }
  const char* host = g_uri_get_host(parsed);
  std::string path;
  // A port of -1 means that the URL names none. A URL with a port or user info leaves the path
  // empty, which matches neither the channel prefix nor a page file, so it is refused.
  if (host != nullptr && std::string_view(host) == "localhost" && g_uri_get_port(parsed) == -1 &&
      g_uri_get_userinfo(parsed) == nullptr) {
    path = g_uri_get_path(parsed);
  }
  g_uri_unref(parsed);
  return path;
}

// Identifies the window by the view that made the request, not by anything the page says about
// itself.
Window* window_of(Shell::Impl& shell, WebKitWebView* view) {
  for (auto& [label, window] : shell.windows) {
    if (window->view == view) {
      return window.get();
    }
  }
  return nullptr;
}

// A channel stream goes only to the window that opened the channel, once.
void serve_channel(Shell::Impl& shell, WebKitURISchemeRequest* request, std::string_view id_text) {
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  Window* window = window_of(shell, webkit_uri_scheme_request_get_web_view(request));
  // from_chars stops at the first character that is not a digit: "12x" yields 12 but leaves end
  // short of the text, so it is refused. Empty text and numbers too large for 64 bits set error.
  if (error != std::errc{} || end != id_text.data() + id_text.size() || window == nullptr) {
    refuse(request);
    return;
  }
  // The label is part of the key, so an id that belongs to another window is not found.
  const auto state = shell.channels.find(window->label, id);
  const int fd = state ? state->take_page_end() : -1;
  if (fd < 0) {
    refuse(request);
    return;
  }
  // TRUE hands the descriptor to the stream, which closes it.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  finish_with(request, stream, -1, "application/octet-stream");
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell::Impl*>(data);
  const std::string path = request_path(webkit_uri_scheme_request_get_uri(request));
  // Tested before the page files, so an embedded file under this prefix could not be served.
  if (path.starts_with(channel_path)) {
    serve_channel(shell, request, std::string_view(path).substr(channel_path.size()));
    return;
  }
  GBytes* bytes = shell.pages.find(path);
  if (bytes == nullptr) {
    refuse(request);
    return;
  }
  // The stream holds its own reference to the bytes, so the one from find can be released below.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_with(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), mime_type_for(path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

bool is_page_uri(const char* uri) {
  // The added slash rejects a longer host name that merely begins with the origin's text.
  return uri != nullptr && std::string_view(uri).starts_with(std::string(page_origin) + "/");
}

void register_page_scheme(Shell::Impl& shell) {
  const std::string scheme(page_scheme);
  // WebKit keeps the bare pointer for later requests, so the shell must stay at this address while
  // the context serves them.
  webkit_web_context_register_uri_scheme(shell.context, scheme.c_str(), serve, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace tervalo::shell
