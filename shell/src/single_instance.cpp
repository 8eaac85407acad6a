/*
 * Keeps an application to one running instance per user and hands the arguments of later starts to
 * it. A start takes a file lock in a private folder and tries to connect to the Unix socket there.
 * If that works, it sends its encoded start and waits for a one-byte reply; if nobody listens, it
 * removes a stale socket, binds its own and listens. The listening side runs on GLib's default
 * main context, so later starts are served only while that context is iterated.
 */
#include "tervalo/shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <utility>

namespace tervalo::shell {

namespace {

constexpr std::string_view socket_name = "instance.sock";
constexpr std::string_view lock_name = "instance.lock";
// Connections that have not finished their message yet; more are closed at once.
constexpr std::size_t max_pending_connections = 8;
constexpr guint connection_timeout_s = 10;
constexpr std::byte accepted{'1'};

std::string errno_text() { return std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A folder only this user may use: a real folder (not a link), owned by this user, 0700.
bool is_private_folder(const struct stat& st) {
  // Needs the result of lstat, since stat would describe a link's target. The mask picks the group
  // and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Whether a socket in `folder` has a path a Unix socket address can hold.
bool socket_fits_in(const std::filesystem::path& folder) {
  return (folder / socket_name).native().size() < sizeof(sockaddr_un::sun_path);
}

// Picks the folder without creating it. The runtime folder counts only if it is absolute, private
// and short enough for the socket path. Otherwise the name goes under the temp folder, with the
// user id in it to keep users apart: "demo" and user 1000 give "demo-1000".
std::filesystem::path base_folder(std::string_view app_id) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    struct stat st {};
    const auto folder = std::filesystem::path(runtime) / app_id;
    if (::lstat(runtime, &st) == 0 && is_private_folder(st) && socket_fits_in(folder)) return folder;
  }
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / (std::string(app_id) + "-" + std::to_string(::geteuid()));
}

// Asks the kernel who is at the other end. An empty result compares unequal to every uid, so a
// failed lookup counts as a foreign user.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
  return cred.uid;
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return std::unexpected("ruta de socket demasiado larga: " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Sends `start` to the running instance on `fd` and waits for its word that it took it.
std::expected<void, std::string> hand_over(const Fd& fd, const LaterStart& start) {
  if (peer_uid(fd.get()) != ::geteuid()) return std::unexpected(std::string("la instancia en marcha es de otro usuario"));
  const auto message = encode_later_start(start);
  if (!message) return std::unexpected(std::string("los argumentos son demasiado largos"));
  // Without these limits a running instance that hangs would block this start for good, along with
  // other starts waiting for the lock that claim holds meanwhile.
  const timeval timeout{.tv_sec = connection_timeout_s, .tv_usec = 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (std::size_t done = 0; done < message->size();) {
    // send may take only part of the message. MSG_NOSIGNAL turns a closed peer into an error
    // instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd.get(), message->data() + done, message->size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("no se puede avisar a la instancia en marcha: " + errno_text());
    done += static_cast<std::size_t>(n);
  }
  std::byte reply{};
  ssize_t n;
  do n = ::recv(fd.get(), &reply, 1, 0);
  while (n < 0 && errno == EINTR);
  // recv gives 0 when the listener closed without replying, as it does for a start it cannot
  // decode or when it has too many connections, and -1 on a timeout.
  if (n != 1 || reply != accepted) return std::unexpected(std::string("la instancia en marcha no responde"));
  return {};
}

}  // namespace

struct SingleInstance::Listener {
  struct Connection {
    Listener* owner = nullptr;
    Fd fd;
    std::vector<std::byte> received;
    std::optional<std::size_t> body_length;
    GSource* watch = nullptr;
    GSource* timeout = nullptr;
  };

  std::filesystem::path path;
  // Stays 0 until the socket is bound, so a listener that fails earlier does not unlink a file it
  // did not create.
  ino_t socket_inode = 0;
  Fd fd;
  GSource* accept_watch = nullptr;
  LaterStartHandler on_later_start;
  std::list<Connection> connections;

  // The connections go first, as their sources hold iterators into the list. The listening
  // descriptor is closed after this body, when no source watches it any more.
  ~Listener() {
    while (!connections.empty()) drop(connections.begin());
    remove_source(accept_watch);
    // Only our own socket: a later instance may already have taken the name over.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == socket_inode) ::unlink(path.c_str());
  }

  static void remove_source(GSource* source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
  }

  // Ends a connection: both sources go before the erase closes the descriptor. The iterator and
  // references to the entry are invalid afterwards, so callers must not touch them again.
  void drop(std::list<Connection>::iterator it) {
    remove_source(it->watch);
    remove_source(it->timeout);
    connections.erase(it);
  }

  void start_watching() {
    accept_watch = g_unix_fd_source_new(fd.get(), G_IO_IN);
    g_source_set_callback(accept_watch, G_SOURCE_FUNC(+[](int, GIOCondition, gpointer self) {
                            static_cast<Listener*>(self)->accept_all();
                            return gboolean{G_SOURCE_CONTINUE};
                          }),
                          this, nullptr);
    g_source_attach(accept_watch, nullptr);
  }

  // Takes connections until accept4 fails, normally because none is waiting. The accepted socket
  // needs SOCK_NONBLOCK itself, as Linux does not pass it on from the listening one; a blocking
  // recv would freeze the main loop.
  void accept_all() {
    for (;;) {
      Fd peer(::accept4(fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!peer) return;
      // The folder keeps others out; the uid check holds even where it does not (root, a
      // folder opened up by mistake).
      if (peer_uid(peer.get()) != ::geteuid() || connections.size() >= max_pending_connections) continue;
      auto& c = connections.emplace_back();
      c.owner = this;
      c.fd = std::move(peer);
      auto it = std::prev(connections.end());
      c.watch = g_unix_fd_source_new(c.fd.get(), G_IO_IN);
      c.timeout = g_timeout_source_new_seconds(connection_timeout_s);
      // The list never moves its elements, so the iterator stays good until the entry is dropped.
      auto* key = new std::list<Connection>::iterator(it);
      const auto free_key = [](gpointer p) { delete static_cast<std::list<Connection>::iterator*>(p); };
      // Each source has its own heap copy of the iterator, released through free_key. The callback
      // copies it out first, since dropping the connection destroys the very source that is
      // running.
      g_source_set_callback(c.watch, G_SOURCE_FUNC(+[](int, GIOCondition, gpointer p) {
                              auto at = *static_cast<std::list<Connection>::iterator*>(p);
                              at->owner->read_from(at);
                              return gboolean{G_SOURCE_CONTINUE};
                            }),
                            key, free_key);
      // Counts from the accept and is not extended by incoming data, so a slow sender cannot keep
      // its slot for longer.
      g_source_set_callback(c.timeout, G_SOURCE_FUNC(+[](gpointer p) {
                              auto at = *static_cast<std::list<Connection>::iterator*>(p);
                              at->owner->drop(at);
                              return gboolean{G_SOURCE_REMOVE};
                            }),
                            new std::list<Connection>::iterator(it), free_key);
      g_source_attach(c.watch, nullptr);
      g_source_attach(c.timeout, nullptr);
    }
  }

  // Collects header and body over as many calls as it takes, returning when no more data is there.
  // For an announced body of 10 bytes, wanted is 4, then 14 - 4 = 10, and less after partial
  // reads.
  void read_from(std::list<Connection>::iterator it) {
    Connection& c = *it;
    std::array<std::byte, 4096> chunk;
    for (;;) {
      // Never more than the message needs: the header first, then exactly the announced body.
      const std::size_t wanted = (c.body_length ? 4 + *c.body_length : 4) - c.received.size();
      const ssize_t n = ::recv(c.fd.get(), chunk.data(), std::min(wanted, chunk.size()), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(it);
      c.received.insert(c.received.end(), chunk.begin(), chunk.begin() + n);
      if (!c.body_length && c.received.size() == 4) {
        c.body_length = later_start_body_length(std::span<const std::byte, 4>(c.received.data(), 4));
        if (!c.body_length) return drop(it);
      }
      // Tested in the same round as the header: a body of 0 bytes would otherwise lead to a recv
      // of 0 bytes, whose result of 0 reads as a closed connection.
      if (c.body_length && c.received.size() == 4 + *c.body_length) return finish(it);
    }
  }

  void finish(std::list<Connection>::iterator it) {
    auto start = decode_later_start(std::span(it->received).subspan(4));
    // The reply goes out only once the message is decoded, and before drop closes the socket. A
    // message that fails to decode just gets the close.
    if (start) ::send(it->fd.get(), &accepted, 1, MSG_NOSIGNAL);
    drop(it);
    // Last, and from a copy: the handler may end this instance.
    if (start) std::invoke(LaterStartHandler(on_later_start), std::move(*start));
  }
};

std::expected<std::filesystem::path, std::string> single_instance_folder(std::string_view app_id) {
  const auto folder = base_folder(app_id);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("no se puede crear " + folder.string() + ": " + errno_text());
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected("no se puede leer " + folder.string() + ": " + errno_text());
  if (!is_private_folder(st)) return std::unexpected("la carpeta " + folder.string() + " no es privada de este usuario");
  return folder;
}

// Gives either HandedOver, when a running instance took the start, or an instance that listens
// until it is destroyed. The lock is held until the function returns, so a simultaneous start
// waits and then finds the socket already listening.
std::expected<SingleInstance::Claim, std::string> SingleInstance::claim(std::string_view app_id,
                                                                        const LaterStart& this_start,
                                                                        LaterStartHandler on_later_start) {
  const auto folder = single_instance_folder(app_id);
  if (!folder) return std::unexpected(folder.error());
  const auto path = *folder / socket_name;
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());

  // Two starts at once must not both see a stale socket, both remove it and both listen.
  const Fd lock(::open((*folder / lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) return std::unexpected("no se puede bloquear " + folder->string() + ": " + errno_text());

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return std::unexpected("no se puede crear un socket: " + errno_text());
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
    if (auto done = hand_over(client, this_start); !done) return std::unexpected(done.error());
    return HandedOver{};
  }
  // A refused connection means that the socket file exists but nobody listens, as after a crash.
  // Only a socket is removed, no other kind of file; ENOENT is the plain first start.
  if (errno == ECONNREFUSED) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) {
      return std::unexpected("no se puede reemplazar " + path.string());
    }
  } else if (errno != ENOENT) {
    return std::unexpected("no se puede conectar con " + path.string() + ": " + errno_text());
  }

  auto listener = std::make_unique<Listener>();
  listener->path = path;
  listener->on_later_start = std::move(on_later_start);
  listener->fd = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener->fd || ::bind(listener->fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener->fd.get(), 16) != 0) {
    return std::unexpected("no se puede escuchar en " + path.string() + ": " + errno_text());
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) listener->socket_inode = st.st_ino;
  // Connections that arrive between listen and this call wait in the kernel's backlog.
  listener->start_watching();
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(listener)));
}

SingleInstance::SingleInstance(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() = default;

const std::filesystem::path& SingleInstance::socket_path() const { return listener_->path; }

}  // namespace tervalo::shell
