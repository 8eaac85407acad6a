#pragma once

// The transfers of one session, on either side, and the callback through which they report.
//
// The receiving operations (begin_incoming, write_chunk, finish_incoming, begin_batch_file, ...)
// do file I/O: the session loop calls them on the blocking pool, one message at a time in
// arrival order. Each operation takes the registry's lock for its whole run; FileEvents of the
// receiving side are reported while it is held, so the callback must only queue. The sending
// tasks (file_send.hpp) take the lock briefly and never across a wait.

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervalo/core/file_event.hpp"
#include "tervalo/core/session_handle.hpp"
#include "tervalo/proto/key_schedule.hpp"
#include "tervalo/proto/session_msg.hpp"
#include "tervalo/rt/oneshot.hpp"
#include "tervalo/rt/time.hpp"

namespace tervalo::core {

inline constexpr std::size_t CHUNK_SIZE = 65536;
// A Progress event follows once more than this many bytes moved since the last one.
inline constexpr std::uint64_t PROGRESS_STEP = 1048575;
inline constexpr std::chrono::seconds OFFER_ANSWER_TIMEOUT{120};

// Copies of a session's three queue ends, as transfer tasks use them.
struct SessionQueues {
  rt::Sender<SessionCommand> commands;
  rt::BoundedSender<proto::SessionMsg> frame_queue;
  rt::BoundedSender<proto::SessionMsg> file_data;

  static SessionQueues of(const SessionHandle& h) { return {h.commands, h.frame_queue, h.file_data}; }
};

// The receiver's answer to an offer: nothing for FileAccept, else the reason of its FileReject.
using OfferAnswer = std::optional<std::string>;

class TransferRegistry {
 public:
  struct Options {
    proto::Side side = proto::Side::Viewer;  // whose ids are ours: the host's odd, the viewer's even
    std::filesystem::path download_dir;
    FileEventCallback on_event;
    std::filesystem::path batch_root;  // empty: default_batch_root()
    rt::Clock::duration answer_timeout = OFFER_ANSWER_TIMEOUT;
  };

  explicit TransferRegistry(Options options);
  ~TransferRegistry();
  TransferRegistry(const TransferRegistry&) = delete;
  TransferRegistry& operator=(const TransferRegistry&) = delete;

  const std::filesystem::path& download_dir() const { return download_dir_; }
  rt::Clock::duration answer_timeout() const { return answer_timeout_; }
  FileEventCallback event_callback();

  // Receiving side. Each returns what to queue on `commands`, if anything.
  proto::SessionMsg begin_incoming(const proto::session::FileOffer& offer);
  std::optional<proto::SessionMsg> write_chunk(const proto::session::FileChunk& chunk);
  void finish_incoming(const proto::session::FileDone& done);
  void abort_incoming(std::uint32_t id, std::string_view error);

  // Both sides.
  void accept_outgoing(std::uint32_t id);
  void peer_rejected(std::uint32_t id, std::string_view reason);
  void cancel_transfer(std::uint32_t id);
  void fail_all_transfers();

  // A download this side asked for with FileRequest (viewer): recorded before the request goes.
  void add_requested(std::uint32_t id, std::string remote_path);
  // Whether the peer may start a transfer under `id` now (its own parity, not in use here). The
  // host checks a FileRequest's id with it before answering with an upload under that id.
  bool accepts_peer_id(std::uint32_t id);

  // Host side, clipboard batches.
  void clip_batch_folder(std::uint32_t token);
  proto::SessionMsg begin_batch_file(const proto::session::ClipPasteFile& file);
  std::vector<std::filesystem::path> take_batch_files(std::uint32_t token);

  // For the sending tasks: registers the outgoing transfer `id` (an older entry of that id is
  // dropped) and returns where its answer will come and its cancel flag.
  struct OutgoingSlot {
    rt::OneshotReceiver<OfferAnswer> answer;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  OutgoingSlot register_outgoing(std::uint32_t id);
  void remove_outgoing(std::uint32_t id);

 private:
  struct IncomingFile;
  struct OutgoingFile {
    std::optional<rt::OneshotSender<OfferAnswer>> answer;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  struct ClipBatch {
    std::filesystem::path folder;  // empty until it could be made
    std::vector<std::filesystem::path> files;
  };

  bool is_peer_id(std::uint32_t id) const;
  void emit(const FileEvent& e) const;
  // Opens the part file of a new incoming transfer in `dir` and registers it; the answer to send.
  proto::SessionMsg start_incoming_locked(std::uint32_t id, const std::string& name, std::uint64_t size,
                                          const std::filesystem::path& dir, std::string_view create_dir_error);
  void abort_incoming_locked(std::uint32_t id, std::string_view error);
  bool answer_outgoing_locked(std::uint32_t id, OfferAnswer answer);
  void fail_requested_locked(std::uint32_t id, std::string_view error);

  std::mutex mutex_;
  const proto::Side side_;
  const std::filesystem::path download_dir_;
  std::map<std::uint32_t, std::unique_ptr<IncomingFile>> incoming_;
  std::map<std::uint32_t, OutgoingFile> outgoing_;
  std::map<std::uint32_t, std::string> requested_;
  std::map<std::uint32_t, ClipBatch> clip_batches_;
  std::map<std::uint32_t, std::uint32_t> clip_batch_of_;
  FileEventCallback on_event_;
  const std::filesystem::path batch_root_;
  const rt::Clock::duration answer_timeout_;
};

// The last component of a requested path: the text after its last slash or backslash.
std::string requested_name(std::string_view remote_path);

}  // namespace tervalo::core
