/*
 * Checks what a page in the shell may run, load and reach. The ShellTest cases open a window whose
 * label selects the page's case, then run the main loop until the page's report arrives and
 * compare what it tried with what should have happened. The PageFiles cases need no window and
 * call the path lookup, the MIME types and the policy text directly.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>

#include "shell_fixture.hpp"
#include "tervalo/shell/page_files.hpp"

namespace tervalo::shell::test {
namespace {

// A loopback listener nobody should reach: the page is told its port and may not touch it.
struct Listener {
  Listener() {
    // Non-blocking, so that was_reached answers at once when no connection is waiting.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the kernel choose a free one; getsockname reads it
    // back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 16);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
  // The kernel completes connections into the backlog by itself, so one made at an earlier moment
  // is still found here.
  bool was_reached() const { return accept(fd, nullptr, nullptr) >= 0; }
  int fd;
  int port;
};

TEST_F(ShellTest, InlineScriptEvalOtherOriginsAndNavigationAwayAreRefused) {
  Listener listener;
  // Set before start, because the page may ask for the port as soon as it runs.
  commands["listener"] = [&](const std::string&, const nlohmann::json&, const Responder& responder) {
    responder.resolve({{"port", listener.port}});
  };
  start("refusals");
  const auto r = report("refusals");
  EXPECT_EQ(r["inlineRan"], false);
  EXPECT_EQ(r["injectedRan"], false);
  EXPECT_EQ(r["eval"], "EvalError");
  EXPECT_EQ(r["functionCtor"], "EvalError");
  EXPECT_EQ(r["fetch"], "refused");
  EXPECT_EQ(r["ownFileFetch"], "refused");  // connections go only to the IPC endpoints
  EXPECT_EQ(r["windowOpen"], "refused");
  // A fetch can fail for other reasons too, so the reported violations show that the policy was at
  // work.
  EXPECT_THAT(r["violations"].get<std::vector<std::string>>(), ::testing::Contains("script-src"));
  EXPECT_THAT(r["violations"].get<std::vector<std::string>>(), ::testing::Contains("connect-src"));
  // A second report, made by the page after its attempts to leave, shows that it is still there.
  const auto still = report("still here");
  EXPECT_EQ(still["href"], "app://localhost/index.html");
  EXPECT_FALSE(listener.was_reached());
}

TEST_F(ShellTest, OnlyTheEmbeddedFilesAreServedAtExactlyTheirPaths) {
  start("images");
  const auto r = report("images");
  EXPECT_EQ(r["/pixel.png"], "loaded");
  EXPECT_EQ(r["/missing.png"], "refused");
  EXPECT_EQ(r["/pixel.png/"], "refused");
  EXPECT_EQ(r["/tervalo/pages/pixel.png"], "refused");
  // Loads because img-src in the policy lists data: as a source.
  EXPECT_EQ(r["data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4/58BAAT/Af9kDBxcAAAAAElFTkSuQmCC"], "loaded");
}

TEST(PageFiles, FindsExactlyTheFilesOfTheFolder) {
  auto pages = PageFiles::open("/tervalo/pages");
  ASSERT_TRUE(pages.has_value()) << pages.error();
  EXPECT_EQ(pages->files(), (std::set<std::string>{"index.html", "pixel.png", "reader.html", "reader.js",
                                                   "shim/channel_reader.js", "shim/shim.js", "test.js"}));
  struct Case {
    const char* path;
    bool served;
  };
  // Paths are matched as they stand: a slash and a listed name, with no decoding (%69 is an i), no
  // dot segments resolved and no query cut off. GLib keeps the registered resources of a process
  // in one tree, so the last path would lead to GTK's own files if the dots were followed.
  for (const auto& c : std::vector<Case>{{"/index.html", true},
                                         {"/test.js", true},
                                         {"index.html", false},
                                         {"/", false},
                                         {"", false},
                                         {"/./index.html", false},
                                         {"//index.html", false},
                                         {"/index.html?x=1", false},
                                         {"/%69ndex.html", false},
                                         {"/../pages/index.html", false},
                                         {"/../../org/gtk/libgtk/theme/Adwaita/gtk-contained.css", false}}) {
    // A found file comes with a reference that the caller releases; null means not served.
    GBytes* bytes = pages->find(c.path);
    EXPECT_EQ(bytes != nullptr, c.served) << c.path;
    if (bytes != nullptr) {
      g_bytes_unref(bytes);
    }
  }
  EXPECT_FALSE(PageFiles::open("/tervalo/nothing").has_value());
}

TEST(PageFiles, ServesMimeTypesByExtensionAndThePolicyOfTheOrigin) {
  EXPECT_EQ(mime_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("js/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("icon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("pixel.png"), "image/png");
  EXPECT_EQ(mime_type_for("archive.bin"), "application/octet-stream");
  // connect-src leaves out 'self' and overrides default-src, which is why the page above cannot
  // even fetch its own files.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self' app://localhost/__ipc/; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src app://localhost/__ipc/; object-src 'none'; base-uri 'none'");
}

}  // namespace
}  // namespace tervalo::shell::test
