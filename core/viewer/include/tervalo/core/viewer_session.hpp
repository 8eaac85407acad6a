#pragma once

// The handle of one running viewer session, owned by the application. Every operation returns at
// once: messages go on the writer's `commands` queue and are dropped silently once it has ended.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "tervalo/core/session_handle.hpp"
#include "tervalo/core/file_send.hpp"
#include "tervalo/core/transfer_registry.hpp"
#include "tervalo/proto/input_event.hpp"
#include "tervalo/proto/records.hpp"
#include "tervalo/rt/blocking.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::core {

class ViewerSession {
 public:
  struct Parts {
    proto::HostInfo host_info;
    std::string sas;
    rt::Task<void> receive_loop;
    rt::Task<void> ping;
    SessionHandle session;  // its writer is the third task
    std::shared_ptr<TransferRegistry> registry;
    asio::any_io_executor executor;     // where transfer tasks run
    rt::BlockingPool* pool = nullptr;   // their file reads
    rt::Clock::duration close_grace{};  // for the writer once the handle is dropped
  };

  explicit ViewerSession(Parts parts);
  ViewerSession(ViewerSession&&) noexcept;
  ViewerSession& operator=(ViewerSession&&) noexcept;
  // Closes the session and aborts the receive loop and the ping task, without waiting; the writer
  // still sends what close() queued and ends at Stop, or is stopped and the connection shut down
  // once the grace is over (a host that stops reading cannot hold the connection).
  ~ViewerSession();

  const proto::HostInfo& host_info() const;
  const std::string& sas() const;

  void set_quality(std::uint8_t fps, std::uint8_t jpeg_quality);
  void select_display(std::uint8_t index);
  void request_keyframe();
  void send_input(proto::InputEvent event);
  void ack(std::uint64_t seq);
  // Releases every key held at the host, says Bye and stops the writer.
  void close();
  // Starts sending a local file; its transfer id. Reports only through FileEvent.
  std::uint32_t upload(const std::string& path);
  // Starts a clipboard batch of the paths that name files; how many it holds (0: nothing started).
  std::size_t paste_files(const std::vector<std::string>& paths);

  // The parts the application drives directly (listings, chat, clipboard, downloads, cancels).
  SessionHandle& session();
  const std::shared_ptr<TransferRegistry>& registry() const;
  // Takes the next even transfer id: 2, 4, 6, ...
  std::uint32_t take_transfer_id();
  // Takes the next batch token, shared with ListDir request numbers: 1, 2, 3, ...
  std::uint32_t take_batch_token();

 private:
  SendContext send_context();

  struct State {
    Parts parts;
    std::atomic<std::uint32_t> next_transfer_id{2};
    std::atomic<std::uint32_t> next_batch_token{1};
  };
  std::unique_ptr<State> state_;
};

}  // namespace tervalo::core
