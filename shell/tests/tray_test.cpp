#include "tervalo/shell/tray.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "private_environment.hpp"
#include "tervalo/testing/fresh_process.hpp"
#include "tervalo/testing/scoped_env.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::shell {
namespace {

using ::tervalo::testing::ScopedEnv;

// GTK on an X server of its own with the process's private session bus; GTK may start only once
// in a process, so each test runs in a new one.
class TrayDesktop {
 public:
  static std::unique_ptr<TrayDesktop> start() {
    auto x = ::tervalo::testing::XvfbServer::start();
    if (!x) {
      ADD_FAILURE() << x.error();
      return nullptr;
    }
    return std::unique_ptr<TrayDesktop>(new TrayDesktop(std::move(*x)));
  }
  ~TrayDesktop() {
    // Before the X server goes: GTK ends the process when its display is lost.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_close(display);
  }
  GDBusConnection* bus() const { return bus_; }

 private:
  explicit TrayDesktop(std::unique_ptr<::tervalo::testing::XvfbServer> x)
      : x_(std::move(x)), display_("DISPLAY", x_->display_name()) {
    bus_ = testing::PrivateSessionBus::connection();
    EXPECT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  std::unique_ptr<::tervalo::testing::XvfbServer> x_;
  ScopedEnv display_;
  ScopedEnv no_accessibility_bus_{"NO_AT_BRIDGE", "1"};
  ScopedEnv no_gl_{"GDK_GL", "disable"};  // a tray needs no GL driver
  GDBusConnection* bus_ = nullptr;
};

// A tray host's side of the bus: the watcher that items register with.
class StatusNotifierWatcher {
 public:
  explicit StatusNotifierWatcher(GDBusConnection* bus) : bus_(bus) {
    static constexpr char kInterface[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";
    node_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&StatusNotifierWatcher::method_call, &StatusNotifierWatcher::property,
                                             nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<StatusNotifierWatcher*>(self)->owned_ = true; },
        nullptr, this, nullptr);
    EXPECT_TRUE(testing::iterate_until([this] { return owned_; })) << "the watcher's name";
  }
  ~StatusNotifierWatcher() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(node_);
  }
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // The bus name and object path of the first item that registered, once one has.
  const std::string& item_service() const { return item_service_; }
  const std::string& item_path() const { return item_path_; }

 private:
  static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem" && self->item_service_.empty()) {
      const gchar* given = nullptr;
      g_variant_get(parameters, "(&s)", &given);
      // An item names either its object path on the caller's connection or a bus name.
      const bool path = given[0] == '/';
      self->item_service_ = path ? sender : given;
      self->item_path_ = path ? given : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer) {
    const std::string_view p(name);
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  bool owned_ = false;
  std::string item_service_;
  std::string item_path_;
};

// A method call answered while the main loop runs: the item answers from this very loop.
GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
  struct Reply {
    GVariant* value = nullptr;
    std::string error;
    bool done = false;
  } reply;
  g_dbus_connection_call(
      bus, service.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        GError* error = nullptr;
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          r->error = error->message;
          g_error_free(error);
        }
        r->done = true;
      },
      &reply);
  testing::iterate_until([&] { return reply.done; });
  EXPECT_TRUE(reply.value) << interface << "." << method << ": " << reply.error;
  return reply.value;
}

std::string string_property(GVariant* all, const char* name) {
  const gchar* value = nullptr;
  return g_variant_lookup(all, name, "&s", &value) ? value : "(ninguno)";
}

struct MenuItem {
  gint32 id;
  std::string label;
};

// The top level of the exported menu, in its order.
std::vector<MenuItem> menu_items(GDBusConnection* bus, const std::string& service, const std::string& menu_path) {
  GVariant* layout = call(bus, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  std::vector<MenuItem> items;
  if (!layout) return items;
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) items.push_back({id, label});
  }
  return items;
}

// As a tray host shows it: the id, the title, the menu's texts in order, and the item each one
// reports when chosen.
TEST(Tray, AHostSeesItsIdTitleAndMenuAndEachItemReportsItself) {
  if (!::tervalo::testing::in_fresh_process()) return;
  auto desktop = TrayDesktop::start();
  ASSERT_TRUE(desktop);
  const StatusNotifierWatcher watcher(desktop->bus());

  std::vector<std::string> chosen;
  auto tray = Tray::create({.icon = "computer"}, [&](std::string_view id) { chosen.emplace_back(id); });
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_TRUE(testing::iterate_until([&] { return !watcher.item_service().empty(); })) << "no item registered";

  GVariant* all = call(desktop->bus(), watcher.item_service(), watcher.item_path(), "org.freedesktop.DBus.Properties",
                       "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_TRUE(all);
  GVariant* properties = g_variant_get_child_value(all, 0);
  EXPECT_EQ(string_property(properties, "Id"), "principal");
  EXPECT_EQ(string_property(properties, "Title"), "TERVALO Remote");
  const gchar* menu_path = nullptr;
  ASSERT_TRUE(g_variant_lookup(properties, "Menu", "&o", &menu_path));

  const auto items = menu_items(desktop->bus(), watcher.item_service(), menu_path);
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item.label);
  ASSERT_EQ(labels, (std::vector<std::string>{"Mostrar TERVALO Remote", "Salir"}));

  std::vector<std::string> expected;
  for (const auto& [item, id] : {std::pair{items[0], "mostrar"}, std::pair{items[1], "salir"}}) {
    call(desktop->bus(), watcher.item_service(), menu_path, "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0U));
    expected.emplace_back(id);
    EXPECT_TRUE(testing::iterate_until([&] { return chosen.size() == expected.size(); })) << item.label;
    EXPECT_EQ(chosen, expected);
  }
  tray->reset();
}

// With no StatusNotifier host the icon cannot be shown anywhere, and the program must still build
// it, run its loop and end normally.
TEST(Tray, WithNoStatusNotifierHostTheProgramRunsOn) {
  if (!::tervalo::testing::in_fresh_process()) return;
  auto desktop = TrayDesktop::start();
  ASSERT_TRUE(desktop);
  std::vector<std::string> chosen;
  auto tray = Tray::create({.icon = "computer"}, [&](std::string_view id) { chosen.emplace_back(id); });
  ASSERT_TRUE(tray) << tray.error();
  // Long enough for the library to fall back to a status icon for want of a host.
  testing::iterate_until([] { return false; }, 2000);
  tray->reset();
  testing::iterate_until([] { return false; }, 100);
  EXPECT_TRUE(chosen.empty());
}

}  // namespace
}  // namespace tervalo::shell
