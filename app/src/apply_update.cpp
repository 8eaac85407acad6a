#include "apply_update.hpp"

#include <optional>
#include <system_error>

#include "installer_start.hpp"

#include "tervalo/app/app_log.hpp"

namespace tervalo::app {

namespace {

// Each lock is released before the next is taken, so the two are never held together.
bool someone_connected(App& app) {
  if (!app.state.sessions.lock()->empty()) return true;
  return !app.state.viewers.lock()->empty();
}

void forget_pending_update(App& app) { app.state.pending_update.lock()->reset(); }

}  // namespace

void apply_pending_update(App& app) {
  // Copies the entry, so the lock is not held during the file checks and the start.
  const std::optional<PendingUpdate> update = *app.state.pending_update.lock();
  if (!update) return;
  if (someone_connected(app)) {
    app_log()->info("autoactualización lista; esperando a que no haya sesiones para aplicarla");
    return;
  }
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as present and goes on
  // to the check below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(update->installer, error))) {
    forget_pending_update(app);
    return;
  }
  auto installer = open_checked_installer(*update, app.state.host->config_snapshot().update_public_key);
  if (!installer) {
    if (!installer.error().gone) app_log()->warn(installer.error().warning);
    forget_pending_update(app);
    return;
  }
  app_log()->info("aplicando autoactualización de la app archivo={}", installer->path().string());
  if (auto started = start_detached(*installer, {"/S"}); !started) {
    app_log()->warn("no se pudo lanzar la autoactualización de la app: {}", started.error());
    // The entry is kept here, so the next call can try again.
    return;
  }
  forget_pending_update(app);
  // The exit is posted to run as a UI operation, not from the calling thread.
  app.ui.post([&ui = app.ui] { ui.exit(0); });
}

}  // namespace tervalo::app
