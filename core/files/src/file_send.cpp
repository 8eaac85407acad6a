/*
 * Sends local files to the peer, alone or as a clipboard batch. Each transfer opens the file,
 * registers its id, offers it, waits for the answer, then queues chunks in offset order and ends
 * with the SHA-256 of what was read. The registry links this coroutine to the peer's replies: it
 * delivers the answer and holds the cancel flag. Opening and reading run on the blocking pool, so
 * the executor is not held up by the disk.
 */
#include "tervalo/core/file_send.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "tervalo/core/file_names.hpp"
#include "tervalo/rt/task.hpp"
#include "tervalo/proto/file_io.hpp"

namespace tervalo::core {

namespace msg = proto::session;

// Messages are built into named locals before a co_await that takes them: g++ 12 destroys a
// converted temporary argument of a coroutine call twice.

namespace {

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

struct Opened {
  proto::UniqueFd fd;
  std::uint64_t size = 0;
};

std::expected<Opened, std::string> open_for_sending(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the check for a
  // regular file could refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("no se puede abrir: {}", errno_text(errno)));
  Opened o{proto::UniqueFd(fd), 0};
  struct stat st {};
  // The size and type come from the open descriptor, not the path, so they describe the very file
  // that will be read even if the path is replaced.
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("no es un archivo"));
  o.size = static_cast<std::uint64_t>(st.st_size);
  return o;
}

// Reads the next chunk and feeds it to the hash; an empty chunk at the end of the file.
std::expected<proto::Bytes, int> read_chunk(int fd, crypto_hash_sha256_state* hasher) {
  proto::Bytes buf(CHUNK_SIZE);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal that interrupts the read before any data arrives is not an error, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // A short read is fine: the caller advances the offset by the bytes actually returned. At the
    // end of the file n is 0 and the hash is left unchanged.
    buf.resize(static_cast<std::size_t>(n));
    crypto_hash_sha256_update(hasher, buf.data(), buf.size());
    return buf;
  }
}

const std::string SESSION_ENDED = "la sesión ha terminado";

// upload_task's steps after send_file: drop the entry, report, tell the peer of a failure.
asio::awaitable<void> send_and_report(SendContext ctx, std::uint32_t id, std::filesystem::path path,
                                      std::optional<std::uint32_t> token) {
  // Taken before the path is moved into send_file, because the events below still need it.
  const std::string name = display_name(path);
  auto on_event = ctx.registry->event_callback();
  auto sent = co_await send_file(ctx, id, std::move(path), name, token);
  ctx.registry->remove_outgoing(id);
  if (sent) {
    if (on_event) on_event(file_event::Completed{name, std::nullopt, id});
  } else {
    // This is sent even when the file could not be opened and no offer went out, so a peer that
    // had asked for this id learns that it will not come.
    ctx.queues.commands.send(msg::FileReject{id, sent.error()});
    if (on_event) on_event(file_event::Failed{name, sent.error(), id});
  }
}

}  // namespace

std::string display_name(const std::filesystem::path& path) {
  auto last = path.filename().string();
  return last.empty() ? std::string(DEFAULT_FILE_NAME) : lossy_utf8(last);
}

asio::awaitable<std::expected<void, std::string>> send_file(SendContext ctx, std::uint32_t id,
                                                            std::filesystem::path path, std::string name,
                                                            std::optional<std::uint32_t> token) {
  auto& pool = *ctx.pool;
  auto opened = co_await rt::run_blocking(pool, [&path] { return open_for_sending(path); });
  if (!opened) co_return std::unexpected(opened.error());
  const std::uint64_t size = opened->size;

  // The slot must exist before the offer is queued; otherwise a quick answer would find no entry
  // under this id and be lost.
  auto slot = ctx.registry->register_outgoing(id);
  auto on_event = ctx.registry->event_callback();
  auto report = [&](const FileEvent& e) {
    if (on_event) on_event(e);
  };
  report(file_event::Started{name, size, id, false});

  bool offered;
  // A pasted file is announced on the data queue, the same one that carries the batch's begin and
  // commit, so it stays between them. A plain offer goes through the command queue.
  if (token) {
    proto::SessionMsg offer = msg::ClipPasteFile{*token, id, name, size};
    offered = co_await queue_file_data(ctx.queues.file_data, std::move(offer));
  } else {
    offered = ctx.queues.commands.send(msg::FileOffer{id, name, size});
  }
  if (!offered) co_return std::unexpected(SESSION_ENDED);

  auto answer = co_await rt::with_timeout(ctx.registry->answer_timeout(), slot.answer.recv());
  if (!answer || !*answer) co_return std::unexpected(std::string("el otro equipo no ha respondido"));
  // An answer without text means accepted; text is the reason for refusal.
  if (const OfferAnswer& a = **answer; a) co_return std::unexpected(fmt::format("rechazado: {}", *a));

  crypto_hash_sha256_state hasher;
  crypto_hash_sha256_init(&hasher);
  std::uint64_t sent = 0;
  std::uint64_t last = 0;
  const int fd = opened->fd.get();
  for (;;) {
    // Checked once per chunk, so a cancellation takes effect before the next read, not during one.
    if (*slot.cancel) co_return std::unexpected(std::string("transferencia cancelada"));
    auto chunk = co_await rt::run_blocking(pool, [fd, &hasher] { return read_chunk(fd, &hasher); });
    if (!chunk) co_return std::unexpected(fmt::format("error de lectura: {}", errno_text(chunk.error())));
    if (chunk->empty()) break;
    // Read before the chunk is moved into the message, which would leave its size unreliable.
    const std::uint64_t n = chunk->size();
    proto::SessionMsg data = msg::FileChunk{id, sent, std::move(*chunk)};
    bool queued = co_await queue_file_data(ctx.queues.file_data, std::move(data));
    if (!queued) co_return std::unexpected(SESSION_ENDED);
    sent += n;
    if (sent - last > PROGRESS_STEP) {
      last = sent;
      report(file_event::Progress{sent, size, id});
    }
  }
  // The peer was promised `size` bytes. If the file was offered as 100 bytes and shrank to 80
  // while being read, the loop ends with sent at 80 and no FileDone goes out.
  if (sent != size) co_return std::unexpected(std::string("el archivo ha cambiado durante el envío"));
  // Reported whatever the last step was, so the display reaches the full size even when the file
  // is smaller than PROGRESS_STEP.
  report(file_event::Progress{size, size, id});
  proto::Bytes digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256_final(&hasher, digest.data());
  proto::SessionMsg end = msg::FileDone{id, std::move(digest)};
  bool done = co_await queue_file_data(ctx.queues.file_data, std::move(end));
  if (!done) co_return std::unexpected(SESSION_ENDED);
  co_return std::expected<void, std::string>{};
}

rt::Task<void> spawn_upload(const asio::any_io_executor& ex, SendContext ctx, std::uint32_t id,
                            std::filesystem::path path) {
  return rt::spawn(ex, send_and_report(std::move(ctx), id, std::move(path), std::nullopt));
}

rt::Task<void> spawn_paste_batch(const asio::any_io_executor& ex, SendContext ctx, std::uint32_t token,
                                 std::vector<std::pair<std::filesystem::path, std::uint32_t>> files) {
  return rt::spawn(ex, [ctx = std::move(ctx), token, files = std::move(files)]() -> asio::awaitable<void> {
    auto file_data = ctx.queues.file_data;
    proto::SessionMsg begin = msg::ClipPasteBegin{token};
    bool begun = co_await queue_file_data(file_data, std::move(begin));
    if (!begun) co_return;  // the writer has ended: nothing to report
    // Files go one after another, each with the batch token. A failed file is reported on its own
    // and does not stop the rest, and the commit still follows.
    for (const auto& [path, id] : files) co_await send_and_report(ctx, id, path, token);
    proto::SessionMsg commit = msg::ClipPasteCommit{token};
    co_await queue_file_data(file_data, std::move(commit));
  });
}

}  // namespace tervalo::core
