#include <type_traits>
#include <variant>

#include <asio/post.hpp>

#include "tervalo/rt/blocking.hpp"

#include "running_session.hpp"
#include "tervalo/core/chat_text.hpp"
#include "tervalo/core/clipboard_watcher.hpp"
#include "tervalo/core/dir_listing.hpp"
#include "tervalo/core/dir_listing_reply.hpp"
#include "tervalo/core/file_send.hpp"
#include "tervalo/core/host_log.hpp"
#include "tervalo/core/peer_transfer.hpp"
#include "tervalo/core/utf8_prefix.hpp"

namespace tervalo::core::detail {

namespace {

namespace msg = proto::session;

void apply_clipboard_text(RunningSession& session, std::string text) {
  // Remembered before the host clipboard changes, so the watcher never sends it back.
  session.state->last_clipboard.store_received(text);
  // The job owns shared pointers instead of a reference to the session, because nobody awaits it
  // and it may run after the session has ended.
  auto job = [platform = session.shared->platform(), state = session.state, text = std::move(text)] {
    auto written = platform->clipboard_backend.lock()->set_text(text);
    // Called whether or not the write succeeded, to pair with store_received() above.
    state->last_clipboard.write_finished();
    if (!written) host_log()->debug("no se pudo escribir el portapapeles: {}", written.error());
  };
  asio::post(session.shared->blocking().executor(), std::move(job));
}

void put_clipboard_files(RunningSession& session, std::vector<std::filesystem::path> files) {
  auto job = [platform = session.shared->platform(), files = std::move(files)] {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& f : files) paths.push_back(f.string());
    if (auto put = platform->clipboard_backend.lock()->set_files(paths); !put)
      host_log()->debug("no se pudieron poner los archivos en el portapapeles: {}", put.error());
  };
  asio::post(session.shared->blocking().executor(), std::move(job));
}

// The answer travels through a copy of the command sender, so the job needs nothing from the
// session; if the receiver is gone, the send result is ignored. A failed listing still gets an
// answer, with the error text and no entries.
void list_folder(RunningSession& session, std::uint32_t req, std::string path) {
  auto job = [commands = session.handle.commands, req, path = std::move(path)]() mutable {
    auto entries = list_dir(path);
    msg::DirListing listing{req, path, {}, std::nullopt};
    if (entries) {
      listing.entries = std::move(*entries);
    } else {
      listing.error = std::move(entries.error());
    }
    (void)commands.send(proto::SessionMsg(fit_dir_listing(std::move(listing))));
  };
  asio::post(session.shared->blocking().executor(), std::move(job));
}

// Registry operations do file I/O: they run on the blocking pool, one at a time in message order.
template <class F>
asio::awaitable<std::invoke_result_t<F, TransferRegistry&>> on_registry(RunningSession& session, F op) {
  // The job shares ownership of the registry, and op is moved in, so what op captured lives as
  // long as the job does.
  auto job = [registry = session.registry, op = std::move(op)]() mutable { return op(*registry); };
  co_return co_await rt::run_blocking(session.shared->blocking(), std::move(job));
}

// Pasted files are both a transfer and a clipboard change, so they need both permissions.
bool batches_allowed(const RunningSession& session) {
  return session.permissions.files && session.permissions.clipboard;
}

void refuse_file(RunningSession& session, std::uint32_t id) {
  session.handle.queue(proto::SessionMsg(msg::FileReject{id, kFilesDisabledText}));
}

using Outcome = std::optional<std::string>;

// One message from the viewer; every SessionMsg has its case here.
struct Dispatch {
  // A plain reference: the session must stay alive until the awaited handler has finished.
  RunningSession& session;

  HostSessionState& state() const { return *session.state; }
  TransferRegistry& registry() const { return *session.registry; }
  rt::BlockingPool& pool() const { return session.shared->blocking(); }

  asio::awaitable<Outcome> operator()(msg::FrameAck m) {
    state().acknowledge(m.seq);
    // Wakes the frame pump, which may be waiting for this acknowledgement before it captures
    // again.
    state().frame_ack.notify_one();
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::SelectDisplay m) {
    // An index with no display is ignored and the current one stays selected.
    if (state().display(m.index)) state().current_display = m.index;
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::SetQuality m) {
    state().fps = clamp_fps(m.fps);
    state().jpeg_quality = clamp_jpeg_quality(m.jpeg_quality);
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::RequestKeyframe) {
    state().force_keyframe = true;
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::Input m) {
    // The pointer is null when input isn't allowed, and the event is then dropped without an
    // answer.
    if (session.input) (void)session.input->send(std::move(m.event));
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::Clipboard m) {
    // The limit is compared with the size in bytes; a longer text is dropped whole, not cut,
    // unlike chat below, which is cut to a number of characters.
    if (session.permissions.clipboard && m.text.size() <= MAX_CLIPBOARD_TEXT) apply_clipboard_text(session, std::move(m.text));
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::Chat m) {
    session.shared->emit(host_event::Chat{session.id, utf8_prefix(m.text, CHAT_MAX_CHARS)});
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::ListDir m) {
    if (session.permissions.files) {
      list_folder(session, m.req, std::move(m.path));
    } else {
      // The refusal repeats req and the path, as a real listing does, so the viewer can match it
      // to its request.
      session.handle.queue(proto::SessionMsg(msg::DirListing{m.req, std::move(m.path), {}, kFilesDisabledText}));
    }
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::FileRequest m) {
    if (!session.permissions.files) {
      refuse_file(session, m.id);
      co_return Outcome{};
    }
    // The viewer chose this id, so the registry is asked whether it may be used before an upload
    // starts under it.
    auto check = [id = m.id](TransferRegistry& r) { return r.accepts_peer_id(id); };
    const bool free_id = co_await on_registry(session, std::move(check));
    if (!free_id) {
      session.handle.queue(proto::SessionMsg(msg::FileReject{m.id, "identificador de transferencia repetido"}));
      co_return Outcome{};
    }
    SendContext context{session.registry, SessionQueues::of(session.handle), &session.shared->blocking()};
    // Detached so the message loop goes on during the upload and can handle the messages that
    // steer it; the context therefore owns the registry pointer.
    spawn_upload(session.executor, std::move(context), m.id, std::filesystem::path(m.path)).detach();
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::FileOffer m) {
    if (!session.permissions.files) {
      refuse_file(session, m.id);
      co_return Outcome{};
    }
    co_return co_await to_registry(std::move(m));
  }
  // FileOffer is kept out because its own overload above checks the files permission first.
  template <PeerTransferMsg M>
    requires(!std::is_same_v<M, msg::FileOffer>)
  asio::awaitable<Outcome> operator()(M m) {
    co_return co_await to_registry(std::move(m));
  }
  asio::awaitable<Outcome> operator()(msg::ClipPasteBegin m) {
    if (!batches_allowed(session)) co_return Outcome{};
    auto begin = [token = m.token](TransferRegistry& r) { r.clip_batch_folder(token); };
    co_await on_registry(session, std::move(begin));
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::ClipPasteFile m) {
    if (!batches_allowed(session)) {
      refuse_file(session, m.id);
      co_return Outcome{};
    }
    // The whole message moves into the operation, so m must not be read after this line.
    auto begin = [file = std::move(m)](TransferRegistry& r) { return r.begin_batch_file(file); };
    auto answer = co_await on_registry(session, std::move(begin));
    session.handle.queue(std::move(answer));
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::ClipPasteCommit m) {
    if (!batches_allowed(session)) co_return Outcome{};
    auto take = [token = m.token](TransferRegistry& r) { return r.take_batch_files(token); };
    auto files = co_await on_registry(session, std::move(take));
    // A batch without files leaves the host clipboard as it was.
    if (!files.empty()) put_clipboard_files(session, std::move(files));
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::Ping m) {
    session.handle.queue(proto::SessionMsg(msg::Pong{m.t}));
    co_return Outcome{};
  }
  asio::awaitable<Outcome> operator()(msg::Bye m) {
    // The session ends even when the viewer gives no reason: an empty string is replaced by a
    // default text.
    co_return m.reason.empty() ? std::string("El visor ha cerrado la sesión") : std::move(m.reason);
  }
  // What only a host sends: not for the host.
  template <class M>
    requires OneOf<M, msg::Accepted, msg::Rejected, msg::HostInfo, msg::Frame, msg::DirListing, msg::Pong>
  asio::awaitable<Outcome> operator()(M) {
    co_return Outcome{};
  }

  template <PeerTransferMsg M>
  asio::awaitable<Outcome> to_registry(M m) {
    // Some transfer messages have no answer; only an actual one is queued.
    auto answer = co_await apply_peer_transfer(pool(), registry(), std::move(m));
    if (answer) session.handle.queue(std::move(*answer));
    co_return Outcome{};
  }
};

}  // namespace

asio::awaitable<std::optional<std::string>> handle_viewer_message(RunningSession& session, proto::SessionMsg message) {
  // Must be a named local: the handlers are member coroutines that hold a pointer to it, and they
  // run only when awaited below, after std::visit has returned. Each handler keeps its message in
  // its own frame, as it takes it by value.
  Dispatch dispatch{session};
  auto handled = std::visit(dispatch, std::move(message));
  co_return co_await std::move(handled);
}

}  // namespace tervalo::core::detail
