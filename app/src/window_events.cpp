/*
 * Reacts to window events and tray menu choices. A close request on the main window only hides it
 * and is the one case that returns true; the other event kinds, on a viewer window, remove its
 * entry and close its session.
 */
#include "tervalo/app/window_events.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>

namespace tervalo::app {
namespace {

// "viewer-7" and "viewer-+7" are window 7; anything else is no viewer window.
std::optional<std::uint32_t> viewer_number(std::string_view label) {
  constexpr std::string_view prefix = "viewer-";
  if (!label.starts_with(prefix)) return std::nullopt;
  std::string_view digits = label.substr(prefix.size());
  // from_chars accepts no plus sign, so one is dropped here; "viewer-++7" still fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The end check rejects "viewer-7x", where parsing stops early, and the error check rejects
  // 4294967296, which overflows 32 bits.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

bool on_window_event(App& app, const std::string& label, WindowEventKind event) {
  if (event == WindowEventKind::close_requested) {
    if (label != "main") return false;
    app.ui.hide_window(label);
    return true;
  }
  auto n = viewer_number(label);
  if (!n) return false;
  std::shared_ptr<core::ViewerSession> session;
  {
    auto viewers = app.state.viewers.lock();
    auto entry = viewers->find(*n);
    if (entry == viewers->end()) return false;
    // Taken out before the erase, so that close runs without the viewer lock.
    session = std::move(entry->second.session);
    viewers->erase(entry);
  }
  if (session) session->close();
  return false;
}

void on_tray_menu(App& app, std::string_view item) {
  if (item == "salir") app.ui.exit(0);
  if (item == "mostrar") app.ui.show_main_window(true);
}

}  // namespace tervalo::app
