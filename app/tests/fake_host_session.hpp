#pragma once

// A host session registered with HostShared whose queues the test reads, for the commands that
// reach a running session.

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "tervalo/core/host_session_entry.hpp"
#include "tervalo/core/host_shared.hpp"
#include "tervalo/proto/session_msg.hpp"

namespace tervalo::app::testing {

struct FakeHostSession {
  FakeHostSession(core::HostShared& host, std::uint64_t id, const std::filesystem::path& folder,
                  const asio::any_io_executor& executor)
      : host_(host), id_(id) {
    auto [commands_tx, commands_rx] = rt::unbounded_channel<core::SessionCommand>();
    auto [frames_tx, frames_rx] = rt::bounded_channel<proto::SessionMsg>(4);
    auto [files_tx, files_rx] = rt::bounded_channel<proto::SessionMsg>(4);
    commands.emplace(std::move(commands_rx));
    frames.emplace(std::move(frames_rx));
    files.emplace(std::move(files_rx));
    core::TransferRegistry::Options options;
    options.side = proto::Side::Host;
    options.download_dir = folder;
    options.on_event = [](core::FileEvent) {};
    options.answer_timeout = std::chrono::milliseconds(100);  // an offer nobody answers ends soon
    registry_ = std::make_shared<core::TransferRegistry>(std::move(options));
    host.add_session({std::move(commands_tx), std::move(frames_tx), std::move(files_tx), registry_,
                      std::make_shared<std::atomic<bool>>(false), id, executor});
  }
  // Transfer tasks still holding the registry must end while the runtime runs.
  ~FakeHostSession() {
    host_.remove_session(id_);
    for (int i = 0; i < 200 && registry_.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The next session message queued on `commands`, waiting up to `limit`.
  std::optional<proto::SessionMsg> next_message(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto c = commands->try_recv()) {
        if (auto* m = std::get_if<proto::SessionMsg>(&*c)) return std::move(*m);
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::optional<rt::Receiver<core::SessionCommand>> commands;
  std::optional<rt::Receiver<proto::SessionMsg>> frames;
  std::optional<rt::Receiver<proto::SessionMsg>> files;

 private:
  core::HostShared& host_;
  std::uint64_t id_;
  std::shared_ptr<core::TransferRegistry> registry_;
};

}  // namespace tervalo::app::testing
