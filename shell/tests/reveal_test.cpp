/*
 * Drives reveal_in_file_manager to each result the tests expect: a file manager on the session bus
 * shows the file, the default handler opens the parent folder, or an error comes back. PrivateXdg
 * is set up first, then the private bus in the tests that use one, because the fake file manager
 * finds that bus through the environment. The fake answers on its own thread and records the URIs
 * it is given, which the test reads once the call has returned. Without the fake, a desktop entry
 * leaves its record in a file, and the test polls for it.
 */
#include "tervalo/shell/reveal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "private_environment.hpp"
#include "tervalo/testing/fresh_process.hpp"

namespace tervalo::shell {
namespace {

// org.freedesktop.FileManager1 on the private bus, on a thread and connection of its own (the
// call under test blocks the main thread).
class FakeFileManager {
 public:
  FakeFileManager() {
    // The private bus must be running by now, since starting it is what sets this variable, and a
    // std::string cannot be built from null.
    const std::string address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    // The predicate also covers a notify that came before this wait began.
    ready_.wait(lock, [&] { return ready; });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    // The thread uses the members until serve returns, and destroying a std::thread that is still
    // joinable ends the process.
    thread_.join();
  }
  std::vector<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that was the thread default at registration, so
    // the push has to come before the object is registered.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer self) {
          const gchar** uris = nullptr;
          const gchar* startup = nullptr;
          // ^a&s allocates only the array; its strings still belong to parameters. They are
          // therefore copied into uris_, and g_free releases the array alone.
          g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
          auto* fake = static_cast<FakeFileManager*>(self);
          {
            std::lock_guard lock(fake->mutex_);
            for (auto p = uris; *p; ++p) fake->uris_.emplace_back(*p);
          }
          g_free(uris);
          // The URIs are stored before this reply goes out, so a caller that waited for it finds
          // them in uris().
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // The object is exported before the name is requested, so whoever finds the name also finds
    // ShowItems behind it.
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    {
      // Without the mutex the constructor could see ready as false, miss the notify and sleep on.
      std::lock_guard lock(mutex_);
      ready = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Guards ready and uris_, which the serving thread writes and the test's thread reads.
  std::mutex mutex_;
  std::condition_variable ready_;
  bool ready = false;
  std::vector<std::string> uris_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

std::filesystem::path make_file(const testing::PrivateXdg& xdg) {
  // The space and the # must be escaped in a URI: the name becomes informe%20%231.pdf, while a
  // bare # would start a fragment.
  const auto file = xdg.root() / "recibidos con espacio" / "informe #1.pdf";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  return file;
}

TEST(Reveal, AsksTheFileManagerToShowTheFile) {
  testing::PrivateXdg xdg;
  testing::PrivateSessionBus::connection();
  FakeFileManager fake;
  const auto file = make_file(xdg);
  EXPECT_EQ(reveal_in_file_manager(file), RevealedBy::file_manager);
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(fake.uris(), std::vector<std::string>{uri});
  g_free(uri);
}

// With no file manager on the bus the folder goes to the default handler of folders, here a
// desktop entry of the test that writes down what it was given.
// GIO reads the handlers once and notices later changes only through a file monitor, so each case
// sets its handlers up before the first look, in a process of its own.

TEST(Reveal, WithNeitherAFileManagerNorAFolderHandlerItIsAnError) {
  if (!::tervalo::testing::in_fresh_process()) return;
  testing::PrivateXdg xdg;
  testing::PrivateSessionBus::connection();
  const testing::NoSystemHandlers no_system_handlers(xdg);
  EXPECT_FALSE(reveal_in_file_manager(make_file(xdg)));
}

TEST(Reveal, WithoutAFileManagerOpensTheFolderWithItsDefaultHandler) {
  if (!::tervalo::testing::in_fresh_process()) return;
  testing::PrivateXdg xdg;
  testing::PrivateSessionBus::connection();
  const testing::NoSystemHandlers no_system_handlers(xdg);
  const auto file = make_file(xdg);

  const auto record = xdg.root() / "opened";
  std::filesystem::create_directories(xdg.data() / "applications");
  // The sh after the script becomes $0 and %u becomes $1, so a folder with spaces in its name
  // stays one argument.
  std::ofstream(xdg.data() / "applications" / "record.desktop")
      << "[Desktop Entry]\nType=Application\nName=record\nMimeType=inode/directory;\n"
      << "Exec=sh -c 'echo \"$1\" > " << record.string() << "' sh %u\n";
  std::ofstream(xdg.config() / "mimeapps.list") << "[Default Applications]\ninode/directory=record.desktop;\n";
  EXPECT_EQ(reveal_in_file_manager(file), RevealedBy::parent_folder);
  // The handler is a process of its own and the shell creates the file before echo fills it, hence
  // the wait for a size above 0. For a missing file file_size returns the largest value and sets
  // ec, so ec has to be tested too, and after the call.
  ASSERT_TRUE(testing::iterate_until([&] {
    std::error_code ec;
    return std::filesystem::file_size(record, ec) > 0 && !ec;
  }));
  std::ifstream in(record);
  std::string opened;
  std::getline(in, opened);
  // GIO hands a local folder to %u as its path.
  EXPECT_EQ(opened, file.parent_path().string());
}

TEST(Reveal, AMissingFileIsAnError) {
  testing::PrivateXdg xdg;
  const auto result = reveal_in_file_manager(xdg.root() / "no está");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("no está"), std::string::npos);
}

}  // namespace
}  // namespace tervalo::shell
