/*
 * Opens a native GTK file chooser for a window and answers the page once the user is done with it.
 * open_file_dialog returns as soon as the dialog is shown; a heap-allocated DialogRequest carries
 * the responder to on_response, which frees it. Accepted paths are also recorded in ChosenPaths
 * under the window's label, for later checks that a path came from a dialog.
 */
#include <string>
#include <vector>

#include "shell_impl.hpp"

namespace tervalo::shell {
namespace {

// A missing key or a value of another type, such as the string "true", counts as false instead of
// throwing.
bool flag(const nlohmann::json& args, const char* key) {
  const auto field = args.find(key);
  return field != args.end() && field->is_boolean() && field->get<bool>();
}

struct DialogRequest {
  Shell::Impl* shell;
  std::string label;
  bool multiple;
  Responder responder;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n != nullptr; n = n->next) {
      paths.emplace_back(static_cast<char*>(n->data));
      request->shell->chosen.add(request->label, paths.back());
    }
    g_slist_free_full(names, g_free);
  }
  // Cancelling is answered with null, not an error. With multiple set, even one chosen file is
  // answered as a one-element array.
  if (paths.empty()) {
    request->responder.resolve(nullptr);
  } else if (request->multiple) {
    request->responder.resolve(paths);
  } else {
    request->responder.resolve(paths.front());
  }
  delete request;
  g_object_unref(dialog);
}

}  // namespace

void ChosenPaths::add(const std::string& label, const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.emplace(label, path);
}

bool ChosenPaths::contains(const std::string& label, const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Compares the exact text, so another spelling of the same file is not found.
  return paths_.contains({label, path});
}

void open_file_dialog(Window& window, const nlohmann::json& args, Responder responder) {
  const bool directory = flag(args, "directory");
  const bool multiple = flag(args, "multiple");
  const auto title_field = args.find("title");
  const std::string title = title_field != args.end() && title_field->is_string() ? title_field->get<std::string>() : "";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), window.gtk_window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  // Local files have a file name, which is what on_response asks the chooser for.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* request = new DialogRequest{window.shell, window.label, multiple, std::move(responder)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tervalo::shell
