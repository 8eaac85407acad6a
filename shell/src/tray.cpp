#include "tervalo/shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>


namespace tervalo::shell {

struct Tray::Parts {
  TrayHandler on_item;
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;

  ~Parts() {
    if (indicator) g_object_unref(indicator);
    // Destroying the items drops their signal handlers, which point at on_item, even if the
    // indicator's menu export still holds a reference to them.
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
};

namespace {

struct ItemTarget {
  const TrayHandler* handler;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* target = static_cast<const ItemTarget*>(data);
  (*target->handler)(target->id);
}

void delete_target(gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayOptions options, TrayHandler on_item) {
  auto parts = std::make_unique<Parts>();
  parts->on_item = std::move(on_item);
  parts->menu = gtk_menu_new();
  g_object_ref_sink(parts->menu);
  GtkWidget* secondary = nullptr;
  for (const auto& item : options.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemTarget{&parts->on_item, item.id},
                          delete_target, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), widget);
    if (item.id == options.secondary_item) secondary = widget;
  }
  gtk_widget_show_all(parts->menu);

  // Only a themed name: with an icon theme path, the library's status-icon fallback (taken when no
  // tray host runs) reads past the theme's search path and crashes.
  parts->indicator =
      app_indicator_new(options.id.c_str(), options.icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!parts->indicator) return std::unexpected(std::string("no se puede crear el icono de la bandeja"));
  app_indicator_set_title(parts->indicator, options.title.c_str());
  app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
  if (secondary) app_indicator_set_secondary_activate_target(parts->indicator, secondary);
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(parts)));
}

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Tray::~Tray() = default;

}  // namespace tervalo::shell
