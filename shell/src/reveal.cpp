/*
 * Shows a path in the desktop's file manager, with a fallback for desktops where that fails. It
 * first asks the file manager over D-Bus to select the item; if that does not work, it opens the
 * parent folder with the default application. The result tells which of the two happened, and
 * failures come back as Spanish text.
 */
#include "tervalo/shell/reveal.hpp"

#include <gio/gio.h>

#include <memory>

namespace tervalo::shell {

namespace {

// The D-Bus call blocks its thread, so this is the longest wait for a reply before the fallback is
// tried.
constexpr int file_manager_timeout_ms = 5000;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// Takes ownership of the error and frees it; null gives a generic text.
std::string take_message(GError* error) {
  std::string message = error ? error->message : "error desconocido";
  if (error) g_error_free(error);
  return message;
}

// No session bus, an error reply and a timeout all give false, since the caller treats them alike.
bool show_items(const char* uri) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const char* uris[] = {uri, nullptr};
  // In the format, ^as takes the null-terminated array and the last s the empty string.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms,
      nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::expected<RevealedBy, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec).lexically_normal();
  // symlink_status does not follow links, so a link whose target is gone can still be shown.
  if (ec || !std::filesystem::exists(std::filesystem::symlink_status(absolute, ec))) {
    return std::unexpected("no existe " + path.string());
  }
  GError* error = nullptr;
  const GText uri(g_filename_to_uri(absolute.c_str(), nullptr, &error));
  if (!uri) return std::unexpected("no se puede mostrar " + path.string() + ": " + take_message(error));
  if (show_items(uri.get())) return RevealedBy::file_manager;

  const GText folder_uri(g_filename_to_uri(absolute.parent_path().c_str(), nullptr, &error));
  if (!folder_uri) return std::unexpected("no se puede mostrar " + path.string() + ": " + take_message(error));
  if (!g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &error)) {
    return std::unexpected("no se puede abrir la carpeta de " + path.string() + ": " + take_message(error));
  }
  return RevealedBy::parent_folder;
}

}  // namespace tervalo::shell
