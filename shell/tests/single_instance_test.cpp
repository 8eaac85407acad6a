/*
 * Tests how one running instance takes over the command lines of later starts, with this program
 * playing both sides. A test claims the instance in its own process; a later start is the same
 * binary run again with a variable set, which hands over during static initialisation and tells
 * the result by its exit status. The instance works from the default main context, so a test that
 * waits for a child or a reply has to keep iterating it. PrivateXdg comes first in these tests, so
 * that the socket lands in a temporary runtime folder. The last test covers the message format
 * alone, without a socket.
 */
#include "tervalo/shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "private_environment.hpp"

namespace tervalo::shell {
namespace {

constexpr const char* later_start_variable = "TERVALO_SHELL_TEST_LATER_START";
constexpr const char* app_id = "com.tervaloinformatica.remote";

// Started with the variable set, this test program is a later start of the application: it hands
// its command line over and exits before any test runs.
[[maybe_unused]] const bool later_start_mode = [] {
  if (!std::getenv(later_start_variable)) return false;
  // There is no argv before main, so the arguments are read from the kernel's copy, where each one
  // ends in a NUL.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(cmdline), {}};
  LaterStart start;
  // Reads up to each NUL and goes on behind it, which keeps empty arguments: "/p", NUL, NUL gives
  // "/p" at 0 and "" at 3, then stops at 4. It relies on the final NUL; without one, npos + 1
  // would wrap to 0 and start again.
  for (std::size_t at = 0; at < all.size(); at = all.find('\0', at) + 1) start.arguments.emplace_back(all.c_str() + at);
  start.working_directory = std::filesystem::current_path().string();
  // The exit status tells the test what happened: 0 handed over, 10 became the instance itself, 11
  // the claim failed. 12 and 13 come from start_later_instance, when chdir or exec fails.
  const auto claim = SingleInstance::claim(app_id, start, [](LaterStart) {});
  if (!claim) std::fprintf(stderr, "%s\n", claim.error().c_str());
  ::_exit(!claim ? 11 : std::holds_alternative<SingleInstance::HandedOver>(*claim) ? 0 : 10);
}();

pid_t start_later_instance(const std::vector<std::string>& arguments, const std::filesystem::path& cwd) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(later_start_variable, "1", 1);
    // Changed before exec, because the later start sends its current folder along.
    if (::chdir(cwd.c_str()) != 0) ::_exit(12);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(13);
  }
  return pid;
}

// Waits for a child while the main loop runs; its exit status, or -1.
int wait_running_loop(pid_t pid) {
  int status = 0;
  // WNOHANG keeps the loop turning between looks; a blocking wait would stop the very loop that
  // has to serve the child. A child killed by a signal gives -1, as running out of time does.
  const bool ended = testing::iterate_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The callback keeps a reference to `received`, so the vector must outlive the returned instance.
// Null means that the claim failed or was handed to another instance.
std::unique_ptr<SingleInstance> claim_first(std::vector<LaterStart>& received) {
  auto claim = SingleInstance::claim(app_id, {{"/first"}, "/"}, [&](LaterStart s) { received.push_back(std::move(s)); });
  EXPECT_TRUE(claim) << claim.error();
  if (!claim || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*claim)) return nullptr;
  return std::move(std::get<std::unique_ptr<SingleInstance>>(*claim));
}

int connect_to(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds, so the zeroed last byte ends the path.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` and runs the loop until the instance answers or closes: its reply byte, or
// nullopt when it closed without one.
std::optional<char> send_and_read_reply(int fd, const std::vector<std::byte>& bytes) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would end
  // the test program.
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::optional<char> reply;
  bool closed = false;
  EXPECT_TRUE(testing::iterate_until([&] {
    char c;
    // Must not block, since the instance answers from this same thread. 0 is an orderly close and
    // EAGAIN means nothing yet; another error, such as a reset after unread data, counts as
    // closed.
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n == 1) reply = c;
    closed = n == 0 || (n < 0 && errno != EAGAIN);
    return reply || closed;
  }));
  return reply;
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsAndFolderOverAndExits) {
  testing::PrivateXdg xdg;
  std::vector<LaterStart> received;
  const auto first = claim_first(received);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->socket_path(), xdg.runtime() / app_id / "instance.sock");
  EXPECT_EQ(std::filesystem::status(xdg.runtime() / app_id).permissions(), std::filesystem::perms::owner_all);

  const auto cwd = xdg.root() / "donde se lanzó";
  std::filesystem::create_directory(cwd);
  // Spaces, bytes that are not UTF-8 and an empty last argument must all arrive unchanged, along
  // with the program name.
  const std::vector<std::string> arguments = {"/usr/bin/tervalo-remote", "tervalo-remote://connect/123456789",
                                              "--minimizado", "con espacios", "\xff\xfe", ""};
  ASSERT_EQ(wait_running_loop(start_later_instance(arguments, cwd)), 0);
  // The child's exit does not prove that the callback has run here, so the loop goes on until it
  // has.
  ASSERT_TRUE(testing::iterate_until([&] { return !received.empty(); }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (LaterStart{arguments, cwd.string()}));
}

TEST(SingleInstance, AStaleSocketIsTakenOverAndTheNameFreedAtTheEnd) {
  testing::PrivateXdg xdg;
  const auto folder = single_instance_folder(app_id);
  ASSERT_TRUE(folder);
  {  // a socket left by an instance that died: bound, never listening
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (*folder / "instance.sock").c_str());
    // bind creates the socket file and closing the descriptor leaves it behind, so the path exists
    // but nobody answers on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  std::vector<LaterStart> received;
  auto first = claim_first(received);
  ASSERT_TRUE(first);
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(*folder / "instance.sock"));
  EXPECT_TRUE(claim_first(received)) << "the next start runs as the instance";
}

TEST(SingleInstance, HostilePeersCannotMakeItHoldMoreThanOneBoundedMessageEach) {
  testing::PrivateXdg xdg;
  std::vector<LaterStart> received;
  const auto first = claim_first(received);
  ASSERT_TRUE(first);
  const auto valid = *encode_later_start({{"/p", "x"}, "/"});

  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
  };
  // A message opens with the length of its body in four bytes; the body holds a count, then each
  // text behind its own length. The first two cases send nothing but the length, so that alone
  // must get them refused. The third has a body of 4 bytes, all used by a count of 200; the fourth
  // has 8, a count of 1 and a text of 9 bytes with none left for it.
  const std::vector<Case> refused = {
      {"announces 4 GiB", {std::byte{0xff}, std::byte{0xff}, std::byte{0xff}, std::byte{0xff}}},
      {"one byte over the bound", [] {
         std::vector<std::byte> b(4);
         const std::uint32_t n = max_later_start_body + 1;
         std::memcpy(b.data(), &n, 4);
         return b;
       }()},
      {"count larger than the body", {std::byte{4}, {}, {}, {}, std::byte{200}, {}, {}, {}}},
      {"text longer than the body", {std::byte{8}, {}, {}, {}, std::byte{1}, {}, {}, {}, std::byte{9}, {}, {}, {}}},
  };
  for (const auto& c : refused) {
    const int fd = connect_to(first->socket_path());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(send_and_read_reply(fd, c.bytes), std::nullopt) << c.name;
    ::close(fd);
  }
  EXPECT_TRUE(received.empty());

  // Idle connections beyond the few it waits for are closed at once.
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(connect_to(first->socket_path()));
  // A condition that never holds runs the loop for the full 200 ms, time for the instance to take
  // in the idle connections before the next one comes.
  testing::iterate_until([] { return false; }, 200);
  const int one_more = connect_to(first->socket_path());
  EXPECT_EQ(send_and_read_reply(one_more, valid), std::nullopt);
  ::close(one_more);
  for (const int fd : idle) ::close(fd);
  // Gives the instance time to notice the closed connections and free their places; the valid
  // message below must then get through.
  testing::iterate_until([] { return false; }, 200);

  const int fd = connect_to(first->socket_path());
  EXPECT_EQ(send_and_read_reply(fd, valid), '1');
  ::close(fd);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (LaterStart{{"/p", "x"}, "/"}));
}

// As root, a child that drops to another uid but keeps the right to pass the folder's 0700 reaches
// the socket; only the peer-credential check stands between it and the instance.
TEST(SingleInstance, AConnectionFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  testing::PrivateXdg xdg;
  std::vector<LaterStart> received;
  const auto first = claim_first(received);
  ASSERT_TRUE(first);
  // Message and address are made before the fork, so the child has nothing to allocate.
  const auto message = *encode_later_start({{"/intruso"}, "/"});
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, first->socket_path().c_str());

  const pid_t pid = ::fork();
  if (pid == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the capability call takes two 32-bit halves; both bits used here lie in the
    // first.
    __user_cap_data_struct caps[2]{};
    const auto dac = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    caps[0].effective = caps[0].permitted = dac;
    // The order matters: setgroups and setgid need the rights that setuid gives up.
    // PR_SET_KEEPCAPS keeps the permitted set across setuid, but the effective set is cleared, so
    // capset comes last to raise the two capabilities again and drop the others.
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
        ::setuid(65534) != 0 || ::syscall(SYS_capset, &header, caps) != 0) {
      ::_exit(20);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Failing to connect is an error of the test (21), since the refusal has to come from the
    // instance and not from the folder. A failed send counts as refused, because the instance may
    // have closed by then.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(21);
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) ::_exit(0);
    char reply;
    ::_exit(::recv(fd, &reply, 1, 0) == 1 ? 1 : 0);  // 0: closed without taking it
  }
  EXPECT_EQ(wait_running_loop(pid), 0);
  testing::iterate_until([] { return false; }, 200);
  EXPECT_TRUE(received.empty());
}

TEST(SingleInstance, TheFolderMustBePrivateToThisUser) {
  testing::PrivateXdg xdg;
  const auto temp = xdg.root() / "tmp";
  std::filesystem::create_directory(temp);
  // Moves the fallback folder into this test's own root, where its permissions and owner can be
  // changed freely.
  const ::tervalo::testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  const auto fallback = temp / (std::string(app_id) + "-" + std::to_string(::geteuid()));

  // A runtime folder others may enter is not used.
  std::filesystem::permissions(xdg.runtime(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  EXPECT_EQ(single_instance_folder(app_id), fallback);
  // Nor one so deep that the socket's path would not fit in a socket address.
  const auto deep = xdg.root() / std::string(80, 'd');
  std::filesystem::create_directory(deep);
  std::filesystem::permissions(deep, std::filesystem::perms::owner_all);
  const ::tervalo::testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", deep.string());
  EXPECT_EQ(single_instance_folder(app_id), fallback);
  runtime_dir.set(std::nullopt);
  EXPECT_EQ(single_instance_folder(app_id), fallback);

  std::filesystem::remove(fallback);
  std::filesystem::create_directory(xdg.root() / "elsewhere");
  std::filesystem::create_directory_symlink(xdg.root() / "elsewhere", fallback);
  EXPECT_FALSE(single_instance_folder(app_id)) << "a link";

  // Removes the link itself, not the folder it points to.
  std::filesystem::remove(fallback);
  std::filesystem::create_directory(fallback);
  // Set explicitly, because the umask would take bits away from a newly created folder.
  std::filesystem::permissions(fallback, std::filesystem::perms::all);
  EXPECT_FALSE(single_instance_folder(app_id)) << "open to others";
  if (::geteuid() == 0) {
    // Back to 0700 first, so that the owner is all that is wrong.
    std::filesystem::permissions(fallback, std::filesystem::perms::owner_all);
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(single_instance_folder(app_id)) << "another user's";
  }
}

TEST(InstanceMessage, RoundTripsAndRefusesTrailingBytes) {
  // The third argument has a NUL inside, which survives only if texts are carried by length and
  // not by terminator.
  const LaterStart start{{"/p", "", std::string("a\0b", 3)}, "/w"};
  const auto bytes = *encode_later_start(start);
  const std::span body = std::span(bytes).subspan(4);
  EXPECT_EQ(later_start_body_length(std::span<const std::byte, 4>(bytes.data(), 4)), body.size());
  EXPECT_EQ(decode_later_start(body), start);
  auto longer = std::vector(body.begin(), body.end());
  longer.push_back(std::byte{0});
  EXPECT_EQ(decode_later_start(longer), std::nullopt);
  // One byte too few is refused like one too many: a body must be used up exactly.
  EXPECT_EQ(decode_later_start(body.first(body.size() - 1)), std::nullopt);
  // A text as long as the whole allowed body leaves no room for the count and lengths, so there is
  // no message to send.
  EXPECT_EQ(encode_later_start({{std::string(max_later_start_body, 'x')}, "/"}), std::nullopt);
}

}  // namespace
}  // namespace tervalo::shell
