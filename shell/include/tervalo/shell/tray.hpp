#pragma once

// The notification-area icon, a StatusNotifierItem through libayatana-appindicator3. It has a menu
// only: the tray host opens the menu on a click (a left click included), and a middle click
// activates `secondary_item`. With no StatusNotifier host running nothing is shown and nothing
// fails, so the program must always have another way back to its window.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervalo::shell {

struct TrayItem {
  std::string id;
  std::string label;
};

struct TrayOptions {
  std::string id = "principal";
  std::string title = "TERVALO Remote";  // the hosts show it as the tooltip
  std::string icon;  // a themed icon name
  std::vector<TrayItem> items = {{"mostrar", "Mostrar TERVALO Remote"}, {"salir", "Salir"}};
  std::string secondary_item = "mostrar";  // activated by a middle click; empty for none
};

// Called on the GTK main thread with the id of the chosen menu item.
using TrayHandler = std::function<void(std::string_view item_id)>;

class Tray {
 public:
  // On the GTK main thread, after GTK is initialised.
  static std::expected<std::unique_ptr<Tray>, std::string> create(TrayOptions options, TrayHandler on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  struct Parts;
  explicit Tray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tervalo::shell
