#include "shim_script.hpp"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "tervalo/shell/page_files.hpp"

// Made by tervalo_embed_pages from the files of shell/shim.
extern "C" GResource* tervalo_shell_shim_get_resource();

namespace tervalo::shell {
namespace {

std::string shim_file(const char* name) {
  GBytes* bytes = g_resource_lookup_data(tervalo_shell_shim_get_resource(), (std::string("/tervalo/shim/") + name).c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) {
    return {};  // built in: never the case
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

// A JSON string with only ASCII in it is also a JavaScript string literal.
std::string script_string(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', true); }

}  // namespace

std::string shim_script(const std::string& label) {
  static const std::string body = shim_file("channel_reader.js") + shim_file("shim.js");
  return "(() => {\n'use strict';\nconst label = " + script_string(label) +
         ";\nconst channelUrl = " + script_string(std::string(page_origin) + std::string(channel_path)) + ";\n" + body +
         "})();\n";
}

}  // namespace tervalo::shell
