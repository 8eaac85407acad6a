#include <type_traits>
#include <variant>

#include <asio/post.hpp>

#include "tervalo/rt/blocking.hpp"

#include "running_session.hpp"
#include "tervalo/core/clipboard_watcher.hpp"
#include "tervalo/core/dir_listing.hpp"
#include "tervalo/core/dir_listing_reply.hpp"
#include "tervalo/core/file_send.hpp"
#include "tervalo/core/host_log.hpp"
#include "tervalo/core/utf8_prefix.hpp"

namespace tervalo::core::detail {

namespace {

namespace msg = proto::session;

// The wire tag of one SessionMsg alternative, for a switch over the message.
template <class T, std::size_t I = 0>
constexpr std::size_t tag() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, proto::SessionMsg>, T>) {
    return I;
  } else {
    return tag<T, I + 1>();
  }
}

void apply_clipboard_text(RunningSession& session, std::string text) {
  // Remembered before the host clipboard changes, so the watcher never sends it back.
  session.state->last_clipboard.store_received(text);
  auto job = [platform = session.shared->platform(), state = session.state, text = std::move(text)] {
    auto written = platform->clipboard_backend.lock()->set_text(text);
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
  auto job = [registry = session.registry, op = std::move(op)]() mutable { return op(*registry); };
  co_return co_await rt::run_blocking(session.shared->blocking(), std::move(job));
}

bool batches_allowed(const RunningSession& session) {
  return session.permissions.files && session.permissions.clipboard;
}

void refuse_file(RunningSession& session, std::uint32_t id) {
  session.handle.queue(proto::SessionMsg(msg::FileReject{id, kFilesDisabledText}));
}

}  // namespace

asio::awaitable<std::optional<std::string>> handle_viewer_message(RunningSession& session, proto::SessionMsg message) {
  HostSessionState& state = *session.state;
  switch (message.index()) {
    case tag<msg::FrameAck>(): {
      state.acknowledge(std::get<msg::FrameAck>(message).seq);
      state.frame_ack.notify_one();
      break;
    }
    case tag<msg::SelectDisplay>(): {
      const auto index = std::get<msg::SelectDisplay>(message).index;
      if (state.display(index)) state.current_display = index;
      break;
    }
    case tag<msg::SetQuality>(): {
      const auto& q = std::get<msg::SetQuality>(message);
      state.fps = clamp_fps(q.fps);
      state.jpeg_quality = clamp_jpeg_quality(q.jpeg_quality);
      break;
    }
    case tag<msg::RequestKeyframe>():
      state.force_keyframe = true;
      break;
    case tag<msg::Input>():
      if (session.input) (void)session.input->send(std::move(std::get<msg::Input>(message).event));
      break;
    case tag<msg::Clipboard>(): {
      auto& text = std::get<msg::Clipboard>(message).text;
      if (session.permissions.clipboard && text.size() <= MAX_CLIPBOARD_TEXT) apply_clipboard_text(session, std::move(text));
      break;
    }
    case tag<msg::Chat>():
      session.shared->emit(host_event::Chat{session.id, utf8_prefix(std::get<msg::Chat>(message).text, CHAT_MAX_CHARS)});
      break;
    case tag<msg::ListDir>(): {
      auto& ask = std::get<msg::ListDir>(message);
      if (session.permissions.files) {
        list_folder(session, ask.req, std::move(ask.path));
      } else {
        session.handle.queue(proto::SessionMsg(msg::DirListing{ask.req, std::move(ask.path), {}, kFilesDisabledText}));
      }
      break;
    }
    case tag<msg::FileRequest>(): {
      auto& ask = std::get<msg::FileRequest>(message);
      if (!session.permissions.files) {
        refuse_file(session, ask.id);
        break;
      }
      auto check = [id = ask.id](TransferRegistry& r) { return r.accepts_peer_id(id); };
      const bool free_id = co_await on_registry(session, std::move(check));
      if (!free_id) {
        session.handle.queue(proto::SessionMsg(msg::FileReject{ask.id, "identificador de transferencia repetido"}));
        break;
      }
      SendContext context{session.registry, SessionQueues::of(session.handle), &session.shared->blocking()};
      spawn_upload(session.executor, std::move(context), ask.id, std::filesystem::path(ask.path)).detach();
      break;
    }
    case tag<msg::FileOffer>(): {
      auto& offer = std::get<msg::FileOffer>(message);
      if (!session.permissions.files) {
        refuse_file(session, offer.id);
        break;
      }
      auto begin = [offer = std::move(offer)](TransferRegistry& r) { return r.begin_incoming(offer); };
      auto answer = co_await on_registry(session, std::move(begin));
      session.handle.queue(std::move(answer));
      break;
    }
    case tag<msg::FileAccept>(): {
      auto accept = [id = std::get<msg::FileAccept>(message).id](TransferRegistry& r) { r.accept_outgoing(id); };
      co_await on_registry(session, std::move(accept));
      break;
    }
    case tag<msg::FileReject>(): {
      auto reject = [m = std::move(std::get<msg::FileReject>(message))](TransferRegistry& r) {
        r.peer_rejected(m.id, m.reason);
      };
      co_await on_registry(session, std::move(reject));
      break;
    }
    case tag<msg::FileChunk>(): {
      auto write = [chunk = std::move(std::get<msg::FileChunk>(message))](TransferRegistry& r) {
        return r.write_chunk(chunk);
      };
      auto cancel = co_await on_registry(session, std::move(write));
      if (cancel) session.handle.queue(std::move(*cancel));
      break;
    }
    case tag<msg::FileDone>(): {
      auto finish = [done = std::move(std::get<msg::FileDone>(message))](TransferRegistry& r) { r.finish_incoming(done); };
      co_await on_registry(session, std::move(finish));
      break;
    }
    case tag<msg::FileCancel>(): {
      auto cancel = [id = std::get<msg::FileCancel>(message).id](TransferRegistry& r) { r.cancel_transfer(id); };
      co_await on_registry(session, std::move(cancel));
      break;
    }
    case tag<msg::ClipPasteBegin>(): {
      if (!batches_allowed(session)) break;
      auto begin = [token = std::get<msg::ClipPasteBegin>(message).token](TransferRegistry& r) {
        r.clip_batch_folder(token);
      };
      co_await on_registry(session, std::move(begin));
      break;
    }
    case tag<msg::ClipPasteFile>(): {
      auto& file = std::get<msg::ClipPasteFile>(message);
      if (!batches_allowed(session)) {
        refuse_file(session, file.id);
        break;
      }
      auto begin = [file = std::move(file)](TransferRegistry& r) { return r.begin_batch_file(file); };
      auto answer = co_await on_registry(session, std::move(begin));
      session.handle.queue(std::move(answer));
      break;
    }
    case tag<msg::ClipPasteCommit>(): {
      if (!batches_allowed(session)) break;
      auto take = [token = std::get<msg::ClipPasteCommit>(message).token](TransferRegistry& r) {
        return r.take_batch_files(token);
      };
      auto files = co_await on_registry(session, std::move(take));
      if (!files.empty()) put_clipboard_files(session, std::move(files));
      break;
    }
    case tag<msg::Ping>():
      session.handle.queue(proto::SessionMsg(msg::Pong{std::get<msg::Ping>(message).t}));
      break;
    case tag<msg::Bye>(): {
      auto& reason = std::get<msg::Bye>(message).reason;
      co_return reason.empty() ? std::string("El visor ha cerrado la sesión") : std::move(reason);
    }
    default:  // Accepted, Rejected, HostInfo, Frame, DirListing and Pong are not for the host
      break;
  }
  co_return std::nullopt;
}

}  // namespace tervalo::core::detail
