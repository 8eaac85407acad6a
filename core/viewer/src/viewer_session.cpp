/*
 * Turns calls on a live session into messages on its outgoing queue, and starts file transfers as
 * detached tasks on the session's executor. All state sits behind one owned pointer, so a
 * moved-from object holds null and may only be assigned to or destroyed. Shutdown has a fixed
 * order: the farewell is queued, the writer is told to stop, the two loops are aborted, and a last
 * task joins the writer.
 */
#include "tervalo/core/viewer_session.hpp"

#include <filesystem>
#include <system_error>

namespace tervalo::core {

namespace msg = proto::session;

ViewerSession::ViewerSession(Parts parts) : state_(std::make_unique<State>()) { state_->parts = std::move(parts); }

ViewerSession::ViewerSession(ViewerSession&&) noexcept = default;

ViewerSession& ViewerSession::operator=(ViewerSession&& other) noexcept {
  // The old state moves into a local whose destructor runs the whole shutdown at the end of this
  // block. Moving the pointer alone would free the old state without passing through close().
  if (this != &other) {
    ViewerSession old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ViewerSession::~ViewerSession() {
  if (!state_) return;
  close();
  state_->parts.receive_loop.abort();
  state_->parts.ping.abort();
  // The task owns the session handle because state_ is freed as soon as this destructor returns,
  // which does not wait for the writer.
  rt::spawn(state_->parts.executor, [session = std::move(state_->parts.session),
                                     grace = state_->parts.close_grace]() mutable -> asio::awaitable<void> {
    co_await session.join_writer(grace);
  }).detach();
}

const proto::HostInfo& ViewerSession::host_info() const { return state_->parts.host_info; }
const std::string& ViewerSession::sas() const { return state_->parts.sas; }

void ViewerSession::set_quality(std::uint8_t fps, std::uint8_t jpeg_quality) {
  session().queue(msg::SetQuality{fps, jpeg_quality});
}
void ViewerSession::select_display(std::uint8_t index) { session().queue(msg::SelectDisplay{index}); }
void ViewerSession::request_keyframe() { session().queue(msg::RequestKeyframe{}); }
void ViewerSession::send_input(proto::InputEvent event) { session().queue(msg::Input{std::move(event)}); }
void ViewerSession::ack(std::uint64_t seq) { session().queue(msg::FrameAck{seq}); }

void ViewerSession::close() {
  // ReleaseAll precedes Bye so that held keys and buttons are let go while the host still listens;
  // stop() follows once both are queued.
  session().queue(msg::Input{proto::input::ReleaseAll{}});
  session().queue(msg::Bye{"El visor ha cerrado la sesión"});
  session().stop();
}

std::uint32_t ViewerSession::upload(const std::string& path) {
  const std::uint32_t id = take_transfer_id();
  // The id goes back before the transfer has run, so a missing file shows up later as a Failed
  // event with this id.
  spawn_upload(state_->parts.executor, send_context(), id, path).detach();
  return id;
}

std::size_t ViewerSession::paste_files(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& p : paths) {
    std::error_code ec;
    // The error_code overload does not throw: a missing or unreadable path just counts as no
    // regular file and is skipped.
    if (std::filesystem::is_regular_file(p, ec)) files.push_back(p);  // follows links
  }
  if (files.empty()) return 0;
  const std::uint32_t token = take_batch_token();
  std::vector<std::pair<std::filesystem::path, std::uint32_t>> batch;
  batch.reserve(files.size());
  for (auto& f : files) batch.emplace_back(std::move(f), take_transfer_id());
  const std::size_t count = batch.size();
  spawn_paste_batch(state_->parts.executor, send_context(), token, std::move(batch)).detach();
  return count;
}

SendContext ViewerSession::send_context() {
  return SendContext{registry(), SessionQueues::of(session()), state_->parts.pool};
}

SessionHandle& ViewerSession::session() { return state_->parts.session; }
const std::shared_ptr<TransferRegistry>& ViewerSession::registry() const { return state_->parts.registry; }
// Steps of two keep the parity, so ids run 2, 4, 6 and stay clear of odd ones such as the host's 1
// and 3.
std::uint32_t ViewerSession::take_transfer_id() { return state_->next_transfer_id.fetch_add(2); }
std::uint32_t ViewerSession::take_batch_token() { return state_->next_batch_token.fetch_add(1); }

}  // namespace tervalo::core
