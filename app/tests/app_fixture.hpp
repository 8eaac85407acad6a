#pragma once

// A live application without windows: a runtime, the engine's HostShared with its event queue and
// a platform over memory backends, an AppState whose settings.json lives in a temporary folder,
// and a RecordingUi.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "recording_ui.hpp"
#include "temp_dir.hpp"
#include "tervalo/app/app.hpp"
#include "tervalo/app/host_values.hpp"
#include "tervalo/app/invoke_handler.hpp"
#include "tervalo/platform/memory_backend.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/rt/channel.hpp"

namespace tervalo::app::testing {

inline proto::Identity fixed_identity() {
  proto::crypto::Key32 seed{};
  seed.fill(7);
  return proto::identity_from_seed(seed);
}

struct AppFixture : ::testing::Test {
  core::test_support::TempDir folder;
  rt::Runtime runtime{2, 2};
  RecordingUi ui;
  platform::MemoryPlatform memory = platform::make_memory_platform();  // this computer's clipboard
  std::optional<rt::Receiver<core::HostEvent>> host_events;  // the pump's end
  std::shared_ptr<core::HostShared> host;
  std::unique_ptr<AppState> state;
  std::unique_ptr<App> app;

  explicit AppFixture(Settings settings = {}) {
    auto [tx, rx] = rt::unbounded_channel<core::HostEvent>();
    host_events.emplace(std::move(rx));
    host = std::make_shared<core::HostShared>(fixed_identity(),
                                              build_host_config(settings, "anfitrion", "abcdefgh", "Linux"),
                                              memory.platform, std::move(tx), runtime.blocking());
    state = std::make_unique<AppState>(folder.path() / "settings.json", "equipo-local", host, std::move(settings),
                                       "abcdefgh");
    app = std::make_unique<App>(App{*state, ui, runtime});
  }
  ~AppFixture() override {
    runtime.stop();
    ui.stop();  // what the runtime posted last runs while the state is still there
  }

  // Runs a command as the shell would, on the UI thread from `window`, and waits for its answer.
  CommandResult invoke(std::string_view command, nlohmann::json args = nlohmann::json::object(),
                       const std::string& window = "main") {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    const bool known = ui.on_ui_thread([&] {
      return invoke_handler(*app, command, args, window, [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    });
    if (!known) return std::unexpected(std::string("orden desconocida"));
    return future.get();
  }
};

}  // namespace tervalo::app::testing
