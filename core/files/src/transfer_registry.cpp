/*
 * Keeps the state of a session's file transfers in both directions and turns the peer's messages
 * into file writes, replies and events. An incoming file is accepted, written and hashed chunk by
 * chunk into a part file, then verified and renamed; an outgoing one is just an answer channel and
 * a cancel flag shared with its sender. Downloads this side asked for and clipboard batches are
 * tracked by id and token. The maps are guarded by mutex_, and the methods ending in _locked rely
 * on the caller holding it. Events from this class are emitted with that lock held.
 */
#include "tervalo/core/transfer_registry.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "part_file.hpp"
#include "tervalo/core/file_names.hpp"
#include "tervalo/core/private_folder.hpp"

namespace tervalo::core {

namespace msg = proto::session;

// While the entry is open, `received` never exceeds `size`, and the hash covers exactly the bytes
// counted in `received`.
struct TransferRegistry::IncomingFile {
  proto::UniqueFd file;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t received = 0;
  std::uint64_t last_progress = 0;
  crypto_hash_sha256_state hasher{};
  std::filesystem::path final_path;
  std::filesystem::path part_path;
};

namespace {

std::string io_text(const std::error_code& ec) { return ec.message(); }

proto::SessionMsg reject(std::uint32_t id, std::string reason) { return msg::FileReject{id, std::move(reason)}; }

// The error_code overload does not throw on a file system error, which matters because the
// destructor calls this.
void remove_quietly(const std::filesystem::path& p) {
  std::error_code ignored;
  std::filesystem::remove(p, ignored);
}

}  // namespace

// Cuts at either kind of separator, since the remote path may use the other system's:
// "C:\docs\a.pdf" gives "a.pdf". A path that ends in a separator gives an empty name.
std::string requested_name(std::string_view remote_path) {
  auto cut = remote_path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? remote_path : remote_path.substr(cut + 1));
}

TransferRegistry::TransferRegistry(Options options)
    : side_(options.side),
      download_dir_(std::move(options.download_dir)),
      on_event_(std::move(options.on_event)),
      batch_root_(options.batch_root.empty() ? default_batch_root() : std::move(options.batch_root)),
      answer_timeout_(options.answer_timeout) {}

TransferRegistry::~TransferRegistry() {
  // Part files of transfers still open when the session's registry goes are not kept.
  for (auto& [id, f] : incoming_) {
    f->file.reset();
    remove_quietly(f->part_path);
  }
}

// Hands out a copy, so a sender can report its events without holding the lock.
FileEventCallback TransferRegistry::event_callback() {
  std::lock_guard lock(mutex_);
  return on_event_;
}

void TransferRegistry::emit(const FileEvent& e) const {
  if (on_event_) on_event_(e);
}

bool TransferRegistry::is_peer_id(std::uint32_t id) const {
  const bool odd = (id & 1) != 0;
  return side_ == proto::Side::Viewer ? odd : !odd;  // the host's ids are odd, the viewer's even
}

// The answer holds only for the moment of the call, as the lock is released on return;
// begin_incoming and begin_batch_file check the id again.
bool TransferRegistry::accepts_peer_id(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  return is_peer_id(id) && !incoming_.contains(id) && !outgoing_.contains(id);
}

// Must run before the peer's offer arrives: begin_incoming accepts an id from this side's own
// range only if it finds it here.
void TransferRegistry::add_requested(std::uint32_t id, std::string remote_path) {
  std::lock_guard lock(mutex_);
  requested_[id] = std::move(remote_path);
}

// The caller has already checked that the id is free. A failure returns a rejection before
// anything is stored or any Started event is emitted, so there is nothing to undo.
proto::SessionMsg TransferRegistry::start_incoming_locked(std::uint32_t id, const std::string& name,
                                                          std::uint64_t size, const std::filesystem::path& dir,
                                                          std::string_view create_dir_error) {
  // The name comes from the peer and may hold separators or reserved names; from here on only the
  // cleaned form is used, for the file and in events.
  const std::string safe = sanitize_file_name(name);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return reject(id, fmt::format("{}: {}", create_dir_error, io_text(ec)));
  auto part = create_part_file(dir, safe);
  if (!part) return reject(id, fmt::format("no se puede crear el archivo: {}", io_text(part.error())));

  emit(file_event::Started{safe, size, id, true});
  auto f = std::make_unique<IncomingFile>();
  f->file = std::move(part->fd);
  f->name = safe;
  f->size = size;
  crypto_hash_sha256_init(&f->hasher);
  f->final_path = std::move(part->final_path);
  f->part_path = std::move(part->part_path);
  incoming_[id] = std::move(f);
  return msg::FileAccept{id};
}

proto::SessionMsg TransferRegistry::begin_incoming(const msg::FileOffer& offer) {
  std::lock_guard lock(mutex_);
  // The request is used up by the first offer with its id, even if that offer is then rejected.
  const bool was_requested = requested_.erase(offer.id) > 0;
  if (incoming_.contains(offer.id) || outgoing_.contains(offer.id))
    return reject(offer.id, "identificador de transferencia repetido");
  // Only a download this side asked for may carry one of this side's own ids.
  if (!was_requested && !is_peer_id(offer.id)) return reject(offer.id, "identificador de transferencia no válido");
  return start_incoming_locked(offer.id, offer.name, offer.size, download_dir_,
                               "no se puede crear la carpeta de descargas");
}

std::optional<proto::SessionMsg> TransferRegistry::write_chunk(const msg::FileChunk& chunk) {
  std::lock_guard lock(mutex_);
  auto it = incoming_.find(chunk.id);
  if (it == incoming_.end()) return std::nullopt;
  IncomingFile& f = *it->second;

  std::string failure;
  if (chunk.offset != f.received) {
    // Chunks must follow one another without gaps, because the file is written and hashed
    // sequentially.
    failure = "bloque fuera de orden";
  } else if (chunk.data.size() > f.size - f.received) {
    // The subtraction cannot wrap, because this check keeps `received` within `size`. With size
    // 100 and 90 received, a chunk of 20 exceeds the 10 left and is refused before anything is
    // written.
    failure = "se han recibido más datos de los anunciados";
  } else if (auto ec = proto::write_all(f.file.get(), chunk.data)) {
    failure = fmt::format("error al escribir: {}", io_text(ec));
  }
  if (!failure.empty()) {
    // Destroys the entry that `f` refers to, so `f` must not be used afterwards. The user gets the
    // Failed event from here, and the peer the returned FileCancel; later chunks for this id are
    // ignored.
    abort_incoming_locked(chunk.id, failure);
    return msg::FileCancel{chunk.id};
  }

  crypto_hash_sha256_update(&f.hasher, chunk.data.data(), chunk.data.size());
  f.received += chunk.data.size();
  // The second condition makes the last chunk report full progress however small the step.
  if (f.received - f.last_progress > PROGRESS_STEP || f.received == f.size) {
    f.last_progress = f.received;
    emit(file_event::Progress{f.received, f.size, chunk.id});
  }
  return std::nullopt;
}

void TransferRegistry::finish_incoming(const msg::FileDone& done) {
  std::lock_guard lock(mutex_);
  auto it = incoming_.find(done.id);
  if (it == incoming_.end()) return;
  // Taking the entry out of the map first means that later messages for this id find nothing,
  // whichever way this method ends.
  std::unique_ptr<IncomingFile> f = std::move(it->second);
  incoming_.erase(it);
  std::optional<std::uint32_t> batch;
  if (auto b = clip_batch_of_.find(done.id); b != clip_batch_of_.end()) {
    batch = b->second;
    clip_batch_of_.erase(b);
  }

  // A write error that the file system reports only at close fails the transfer too.
  const int close_error = f->file.close_checked();
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&f->hasher, digest.data());

  // The first check that fails gives the reported reason. The digest's length is compared before
  // its bytes, so a short one from the peer is not read past its end.
  std::string failure;
  if (close_error != 0) {
    failure = fmt::format("error al escribir: {}", io_text(std::error_code(close_error, std::system_category())));
  } else if (f->received != f->size) {
    failure = "el archivo está incompleto";
  } else if (done.sha256.size() != digest.size() ||
             !std::equal(digest.begin(), digest.end(), done.sha256.begin())) {
    failure = "la comprobación de integridad ha fallado";
  }
  if (!failure.empty()) {
    remove_quietly(f->part_path);
    emit(file_event::Failed{f->name, failure, done.id});
    return;
  }

  // Only a verified file gets its final name. The path returned may differ from the one planned at
  // the start if that name was taken during the transfer.
  auto dest = commit_part_file(f->part_path, f->final_path, f->name);
  if (!dest) {
    emit(file_event::Failed{f->name, fmt::format("no se puede guardar: {}", io_text(dest.error())), done.id});
    return;
  }
  // Recorded after the rename, so a batch lists only finished files, under the names they really
  // have. If the batch has already been taken, the file is kept but not listed.
  if (batch) {
    if (auto b = clip_batches_.find(*batch); b != clip_batches_.end()) b->second.files.push_back(*dest);
  }
  emit(file_event::Completed{f->name, *dest, done.id});
}

void TransferRegistry::abort_incoming(std::uint32_t id, std::string_view error) {
  std::lock_guard lock(mutex_);
  abort_incoming_locked(id, error);
}

// Does nothing for an id with no incoming file, which lets cancel_transfer call it without knowing
// the direction.
void TransferRegistry::abort_incoming_locked(std::uint32_t id, std::string_view error) {
  clip_batch_of_.erase(id);
  auto it = incoming_.find(id);
  if (it == incoming_.end()) return;
  std::unique_ptr<IncomingFile> f = std::move(it->second);
  incoming_.erase(it);
  f->file.reset();
  remove_quietly(f->part_path);
  emit(file_event::Failed{f->name, std::string(error), id});
}

// Delivers at most one answer per transfer: the sender is moved out and cleared, so a second call
// returns false. No text means accepted.
bool TransferRegistry::answer_outgoing_locked(std::uint32_t id, OfferAnswer answer) {
  auto it = outgoing_.find(id);
  if (it == outgoing_.end() || !it->second.answer) return false;
  auto sender = std::move(*it->second.answer);
  it->second.answer.reset();
  sender.send(std::move(answer));
  return true;
}

void TransferRegistry::fail_requested_locked(std::uint32_t id, std::string_view error) {
  auto it = requested_.find(id);
  if (it == requested_.end()) return;
  std::string name = requested_name(it->second);
  requested_.erase(it);
  emit(file_event::Failed{std::move(name), std::string(error), id});
}

void TransferRegistry::accept_outgoing(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  answer_outgoing_locked(id, std::nullopt);
}

void TransferRegistry::peer_rejected(std::uint32_t id, std::string_view reason) {
  std::lock_guard lock(mutex_);
  if (auto it = outgoing_.find(id); it != outgoing_.end()) {
    // A rejection that comes before any answer is delivered as the answer. Once the offer has been
    // answered, the sender is already past waiting, so the flag stops it at its next chunk.
    if (!answer_outgoing_locked(id, std::string(reason))) *it->second.cancel = true;
  } else if (incoming_.contains(id)) {
    abort_incoming_locked(id, reason);
  } else {
    // Neither sending nor receiving: the peer is refusing a download this side asked for.
    fail_requested_locked(id, reason);
  }
}

void TransferRegistry::cancel_transfer(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  if (auto it = outgoing_.find(id); it != outgoing_.end()) {
    *it->second.cancel = true;
    // Wakes a sender still waiting for the peer, which would otherwise notice the flag only after
    // the answer or the timeout.
    answer_outgoing_locked(id, std::string("cancelada"));
  }
  abort_incoming_locked(id, "transferencia cancelada");
  fail_requested_locked(id, "transferencia cancelada");
}

void TransferRegistry::fail_all_transfers() {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> ids;
  // The ids are copied first because aborting erases from incoming_, which would invalidate the
  // iterator of a loop over it.
  for (const auto& [id, f] : incoming_) ids.push_back(id);
  for (auto id : ids) abort_incoming_locked(id, "la sesión ha terminado");
  for (auto& [id, out] : outgoing_) *out.cancel = true;
}

void TransferRegistry::clip_batch_folder(std::uint32_t token) {
  std::lock_guard lock(mutex_);
  ClipBatch batch;
  // A failure here is reported for each file of the batch, which tries again.
  if (auto folder = make_batch_folder(batch_root_, token)) batch.folder = std::move(*folder);
  // A batch already open under the same token is replaced, along with its list of files.
  clip_batches_[token] = std::move(batch);
}

proto::SessionMsg TransferRegistry::begin_batch_file(const msg::ClipPasteFile& file) {
  std::lock_guard lock(mutex_);
  if (incoming_.contains(file.id) || outgoing_.contains(file.id))
    return reject(file.id, "identificador de transferencia repetido");
  if (!is_peer_id(file.id)) return reject(file.id, "identificador de transferencia no válido");
  auto b = clip_batches_.find(file.token);
  if (b == clip_batches_.end()) return reject(file.id, "lote de portapapeles desconocido");
  ClipBatch& batch = b->second;
  // Still empty if creation failed when the batch began; a success here is kept for the files that
  // follow.
  if (batch.folder.empty()) {
    auto folder = make_batch_folder(batch_root_, file.token);
    if (!folder) return reject(file.id, fmt::format("no se puede crear la carpeta temporal: {}", io_text(folder.error())));
    batch.folder = std::move(*folder);
  }
  if (auto ok = ensure_private_folder(batch.folder); !ok)
    return reject(file.id, fmt::format("no se puede crear la carpeta temporal: {}", io_text(ok.error())));
  auto answer = start_incoming_locked(file.id, file.name, file.size, batch.folder, "no se puede crear la carpeta temporal");
  // Linked only once accepted, so a rejected file leaves no entry behind.
  if (std::holds_alternative<msg::FileAccept>(answer)) clip_batch_of_[file.id] = file.token;
  return answer;
}

// Ends the batch: a second call, or an unknown token, gives an empty list.
std::vector<std::filesystem::path> TransferRegistry::take_batch_files(std::uint32_t token) {
  std::lock_guard lock(mutex_);
  auto b = clip_batches_.find(token);
  if (b == clip_batches_.end()) return {};
  auto files = std::move(b->second.files);
  clip_batches_.erase(b);
  return files;
}

TransferRegistry::OutgoingSlot TransferRegistry::register_outgoing(std::uint32_t id) {
  auto [tx, rx] = rt::oneshot<OfferAnswer>();
  // Shared with the sender, so the flag stays valid after the entry is removed, and atomic because
  // the sender reads it without the lock.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  outgoing_.insert_or_assign(id, OutgoingFile{std::move(tx), cancel});
  return {std::move(rx), cancel};
}

void TransferRegistry::remove_outgoing(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  outgoing_.erase(id);
}

}  // namespace tervalo::core
