/*
 * Exercises file transfer in a host session from the viewer's end, with real files on disk.
 * HostSide runs the host, and Connection sends session messages as the viewer and reads the
 * replies. A test opens the connection, sends an offer, request, listing or paste, and checks the
 * answers, the host events and the folder or clipboard contents. Uploads follow offer, accept,
 * chunks, then a FileDone with the digest of the whole content. HostSide and Connection are locals
 * of each test, so they go away before the fixture's runtime and folders.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::HostSide;
namespace msg = proto::session;
namespace ev = host_event;
namespace fs = std::filesystem;

// Owns a fresh directory for one test and removes it with its contents on destruction.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tervalo-host-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so it needs a writable string and not a
    // literal.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument, so the destructor
    // does not throw for it.
    fs::remove_all(path, ignored);
  }
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

proto::Bytes bytes_of(const std::string& s) { return proto::Bytes(s.begin(), s.end()); }

proto::Bytes digest_of(const std::string& s) {
  const auto d = proto::crypto::sha256(proto::crypto::text_bytes(s));
  return proto::Bytes(d.begin(), d.end());
}

struct FilesTest : ::testing::Test {
  rt::Runtime runtime{3, 2};
  TempDir downloads;
  TempDir shared_folder;

  // Starts from the shared test settings and redirects downloads to this fixture's own folder,
  // which lets a test check that folder's exact contents.
  HostConfig config() {
    auto c = testing::test_config();
    c.download_dir = downloads.path;
    return c;
  }
};

// Pulls File events until one holds a T. Other events passed on the way are consumed and cannot be
// read later. Returns nullopt once next_event_of yields nothing.
template <class T>
std::optional<T> file_event_of(HostSide& host) {
  for (;;) {
    auto e = host.next_event_of<ev::File>();
    if (!e) return std::nullopt;
    if (auto* v = std::get_if<T>(&e->event)) return *v;
  }
}

TEST_F(FilesTest, ViewerUploadIsStoredInTheDownloadFolder) {
  HostSide host(runtime, config());
  Connection c(host);
  c.open();
  c.send(msg::FileOffer{2, "nota.txt", 5});
  auto accept = c.next_of<msg::FileAccept>();
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->id, 2U);
  // The chunk starts at offset 0 and carries all five offered bytes, so the FileDone can follow at
  // once.
  c.send(msg::FileChunk{2, 0, bytes_of("hola!")});
  c.send(msg::FileDone{2, digest_of("hola!")});
  auto done = file_event_of<file_event::Completed>(host);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->id, 2U);
  ASSERT_TRUE(done->path);
  EXPECT_EQ(done->path->parent_path(), downloads.path);
  EXPECT_EQ(read_all(*done->path), "hola!");
}

TEST_F(FilesTest, HostSendsAFileAndAnswersARequest) {
  const std::string content(70000, 'z');
  const fs::path local = shared_folder.path / "envio.bin";
  std::ofstream(local, std::ios::binary) << content;

  HostSide host(runtime, config());
  Connection c(host);
  c.open();
  EXPECT_FALSE(host.shared->send_file(99, local)) << "no such session";
  const auto id = host.shared->send_file(1, local);
  ASSERT_TRUE(id);
  // The id chosen by the host is odd while the viewer uses even ones here, so both directions can
  // share one id space without a clash.
  EXPECT_EQ(*id % 2, 1U);
  // The host answers the request with an ordinary offer that reuses the viewer's id 4.
  c.send(msg::FileRequest{4, local.string()});

  // Both offers come; each accepted transfer streams to its FileDone.
  std::map<std::uint32_t, std::string> received;
  std::set<std::uint32_t> done;
  // The two offers may come in either order, so each is checked against both ids.
  for (int i = 0; i < 2; ++i) {
    auto offer = c.next_of<msg::FileOffer>();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->name, "envio.bin");
    EXPECT_EQ(offer->size, content.size());
    EXPECT_TRUE(offer->id == *id || offer->id == 4U) << offer->id;
    c.send(msg::FileAccept{offer->id});
  }
  while (done.size() < 2) {
    auto m = c.next();
    ASSERT_TRUE(m);
    if (auto* chunk = std::get_if<msg::FileChunk>(&*m)) {
      // A new map entry is an empty string, so the first chunk must have offset 0 and each later
      // one must start where the previous ended. Keying by id keeps this true if chunks of both
      // transfers are interleaved.
      EXPECT_EQ(chunk->offset, received[chunk->id].size());
      received[chunk->id].append(chunk->data.begin(), chunk->data.end());
    } else if (auto* fin = std::get_if<msg::FileDone>(&*m)) {
      EXPECT_EQ(fin->sha256, digest_of(content));
      done.insert(fin->id);
    }
  }
  EXPECT_EQ(received[*id], content);
  EXPECT_EQ(received[4], content);
}

TEST_F(FilesTest, FolderListingAndItsFailure) {
  fs::create_directory(shared_folder.path / "sub");
  std::ofstream(shared_folder.path / "x.txt") << "123";
  HostSide host(runtime, config());
  Connection c(host);
  c.open();
  c.send(msg::ListDir{7, shared_folder.path.string()});
  auto listing = c.next_of<msg::DirListing>();
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->req, 7U);
  EXPECT_EQ(listing->path, shared_folder.path.string());
  EXPECT_FALSE(listing->error);
  ASSERT_EQ(listing->entries.size(), 2U);
  // Entries are checked by position, so the listing has to come in a settled order: the directory
  // "sub", then "x.txt".
  EXPECT_EQ(listing->entries[0].name, "sub");
  EXPECT_TRUE(listing->entries[0].is_dir);
  EXPECT_EQ(listing->entries[1].name, "x.txt");
  EXPECT_EQ(listing->entries[1].size, 3U);

  // A folder that does not exist still gets a DirListing under its own req, with no entries and a
  // non-empty error.
  c.send(msg::ListDir{8, (shared_folder.path / "no-existe").string()});
  auto missing = c.next_of<msg::DirListing>();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->req, 8U);
  EXPECT_TRUE(missing->entries.empty());
  ASSERT_TRUE(missing->error);
  EXPECT_FALSE(missing->error->empty());
}

TEST_F(FilesTest, EndingDuringAReceptionFailsItBeforeTheSessionEnds) {
  HostSide host(runtime, config());
  Connection c(host);
  c.open();
  c.send(msg::FileOffer{6, "mitad.bin", 10});
  ASSERT_TRUE(c.next_of<msg::FileAccept>());
  // Only 5 of the 10 offered bytes are sent, so the reception is still open when Bye arrives.
  c.send(msg::FileChunk{6, 0, bytes_of("12345")});
  c.send(msg::Bye{});
  bool failed_seen = false;
  for (;;) {
    auto e = host.next_event();
    ASSERT_TRUE(e);
    if (auto* f = std::get_if<ev::File>(&*e)) {
      if (auto* failed = std::get_if<file_event::Failed>(&f->event)) {
        EXPECT_EQ(failed->error, "la sesión ha terminado");
        failed_seen = true;
      }
    }
    // Leaving the loop here makes the order part of the check: a Failed event coming after
    // SessionEnded would never set failed_seen.
    if (std::holds_alternative<ev::SessionEnded>(*e)) break;
  }
  EXPECT_TRUE(failed_seen);
  EXPECT_TRUE(fs::is_empty(downloads.path)) << "no part file is left";
}

TEST_F(FilesTest, PastedFilesLandOnTheHostClipboard) {
  HostSide host(runtime, config());
  Connection c(host);
  c.open();
  c.send(msg::ClipPasteBegin{9});
  c.send(msg::ClipPasteFile{9, 8, "pegado.txt", 3});
  auto accept = c.next_of<msg::FileAccept>();
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->id, 8U);
  c.send(msg::FileChunk{8, 0, bytes_of("abc")});
  c.send(msg::FileDone{8, digest_of("abc")});
  c.send(msg::ClipPasteCommit{9});
  // The viewer awaits no message after the commit, so the test polls the clipboard, up to 300
  // times 10 ms, or 3 seconds.
  for (int i = 0; i < 300 && host.memory.clipboard->file_lists_set().empty(); ++i) std::this_thread::sleep_for(10ms);
  const auto lists = host.memory.clipboard->file_lists_set();
  ASSERT_EQ(lists.size(), 1U);
  ASSERT_EQ(lists[0].size(), 1U);
  EXPECT_EQ(fs::path(lists[0][0]).filename(), "pegado.txt");
  EXPECT_EQ(read_all(lists[0][0]), "abc");
  fs::remove_all(fs::path(lists[0][0]).parent_path());
}

}  // namespace
}  // namespace tervalo::core
