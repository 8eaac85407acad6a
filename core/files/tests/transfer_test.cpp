/*
 * Runs uploads and a clipboard batch through TransferHarness and compares what both sides report
 * and store. The usual path is to write a local file, start the upload, wait for the end event of
 * the id on each side, and then look at the files on disk. Where timing matters, a test first
 * waits for a sign that the transfer has reached the wanted stage, such as a first event or a
 * number of chunks. Uploads from the viewer use even ids, those from the host odd ones.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <set>
#include <string>

#include "tervalo/proto/crypto.hpp"
#include "transfer_harness.hpp"

using namespace std::chrono_literals;
using namespace tervalo;
using namespace tervalo::core;
using namespace tervalo::core::test_support;
namespace fe = tervalo::core::file_event;
namespace msg = tervalo::proto::session;

namespace {

// The same size and seed give the same bytes again, so a test can compute the expected content
// anew instead of keeping it. Each value of the generator is cut down to its low byte.
std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Sorted, because a directory is read in no fixed order. A missing folder gives an empty list.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The expected message count and the "done" values of the Progress events on each side.
struct SizeCase {
  std::size_t size;
  int chunks;
  std::vector<std::uint64_t> sender_progress;
  std::vector<std::uint64_t> receiver_progress;
};

// Leaves out Started and the end event, which the test compares on their own.
std::vector<std::uint64_t> progress_of(const std::vector<FileEvent>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events)
    if (auto* p = std::get_if<fe::Progress>(&e)) out.push_back(p->done);
  return out;
}

TEST(FileTransfer, FilesOfEverySizeArriveIntactWithTheirProgressOnBothSides) {
  constexpr std::uint64_t MiB = 1048576;
  // Chunks carry up to 65536 bytes, so 65537 bytes need a second chunk for the last one, and 3 MiB
  // need 3145728 / 65536 = 48. Both sides report at each full MiB and at the end of a smaller
  // file. The sender adds a last report after the data: that is why 3 MiB shows twice there, and
  // why an empty file gives one 0 for the sender and nothing for the receiver.
  const std::vector<SizeCase> cases = {
      {0, 0, {0}, {}},
      {65536, 1, {65536}, {65536}},
      {65537, 2, {65537}, {65537}},
      {3 * MiB, 48, {MiB, 2 * MiB, 3 * MiB, 3 * MiB}, {MiB, 2 * MiB, 3 * MiB}},
  };
  TransferHarness h;
  TempDir local;
  std::uint32_t id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "archivo-" + std::to_string(c.size) + ".bin";
    const std::string content = pattern(c.size, id);
    write_file(local / name, content);
    // The counter runs on over all files of the harness, so only the difference belongs to this
    // one.
    const int chunks_before = h.host.chunks_received;
    h.upload(h.viewer, id, local / name);

    auto sent = h.viewer.events.wait_end(id);
    auto received = h.host.events.wait_end(id);
    ASSERT_TRUE(sent && received);
    const auto dest = h.host.downloads / "Descargas" / name;
    // The sending side stores nothing and so has no path to report.
    EXPECT_EQ(*sent, FileEvent(fe::Completed{name, std::nullopt, id}));
    EXPECT_EQ(*received, FileEvent(fe::Completed{name, dest, id}));
    EXPECT_EQ(read_file(dest), content);
    EXPECT_EQ(h.host.chunks_received - chunks_before, c.chunks);

    auto viewer_events = h.viewer.events.of(id);
    auto host_events = h.host.events.of(id);
    EXPECT_EQ(viewer_events.front(), FileEvent(fe::Started{name, c.size, id, false}));
    EXPECT_EQ(host_events.front(), FileEvent(fe::Started{name, c.size, id, true}));
    EXPECT_EQ(progress_of(viewer_events), c.sender_progress);
    EXPECT_EQ(progress_of(host_events), c.receiver_progress);
    id += 2;
  }
  // Nothing but the final files is left in the download folder.
  EXPECT_EQ(files_in(h.host.downloads / "Descargas").size(), cases.size());
}

TEST(FileTransfer, TwoConcurrentTransfersOfOneNameGiveTwoIntactFiles) {
  TransferHarness h;
  TempDir a;
  TempDir b;
  // Four chunks here and three for the other file, so the two transfers can interleave at the
  // receiver.
  const std::string first = pattern(3 * 65536 + 17, 1);
  const std::string second = pattern(2 * 65536 + 5, 2);
  write_file(a / "informe.txt", first);
  write_file(b / "informe.txt", second);
  h.upload(h.viewer, 2, a / "informe.txt");
  h.upload(h.viewer, 4, b / "informe.txt");
  auto r2 = h.host.events.wait_end(2);
  auto r4 = h.host.events.wait_end(4);
  ASSERT_TRUE(r2 && r4);
  ASSERT_TRUE(std::holds_alternative<fe::Completed>(*r2));
  ASSERT_TRUE(std::holds_alternative<fe::Completed>(*r4));
  auto p2 = *std::get<fe::Completed>(*r2).path;
  auto p4 = *std::get<fe::Completed>(*r4).path;
  EXPECT_NE(p2, p4);
  // Which transfer gets the plain name depends on timing, so the names are compared as a set. The
  // contents are then checked per id, which would show chunks written to the wrong file.
  std::set<std::string> names{p2.filename().string(), p4.filename().string()};
  EXPECT_EQ(names, (std::set<std::string>{"informe.txt", "informe (1).txt"}));
  EXPECT_EQ(read_file(p2), first);
  EXPECT_EQ(read_file(p4), second);
}

TEST(FileTransfer, TheHostSendsToTheViewerWithItsOddIds) {
  TransferHarness h;
  TempDir local;
  write_file(local / "nota.txt", "hola");
  h.upload(h.host, 1, local / "nota.txt");
  auto r = h.viewer.events.wait_end(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, FileEvent(fe::Completed{"nota.txt", h.viewer.downloads / "Descargas" / "nota.txt", 1}));
}

TEST(FileTransfer, CancelFromEitherSideStopsBothAndLeavesNoPartFile) {
  for (bool receiver_cancels : {true, false}) {
    SCOPED_TRACE(receiver_cancels ? "receiver cancels" : "sender cancels");
    TransferHarness h;
    TempDir local;
    // 48 MiB make 768 chunks, enough for the cancel to fall in the middle of the transfer.
    write_file(local / "grande.bin", pattern(48 << 20, 3));
    h.upload(h.viewer, 2, local / "grande.bin");
    // Two chunks at the host mean that the offer was accepted and data is flowing. Gives up after
    // about five seconds.
    for (int i = 0; i < 5000 && h.host.chunks_received < 2; ++i) std::this_thread::sleep_for(1ms);
    Side& canceller = receiver_cancels ? h.host : h.viewer;
    // The first call ends the transfer on the canceller's own side; the queued message makes the
    // other side's loop do the same there.
    canceller.registry->cancel_transfer(2);
    canceller.handle->queue(msg::FileCancel{2});

    auto sent = h.viewer.events.wait_end(2);
    auto received = h.host.events.wait_end(2);
    ASSERT_TRUE(sent && received);
    EXPECT_EQ(*sent, FileEvent(fe::Failed{"grande.bin", "transferencia cancelada", 2}));
    EXPECT_EQ(*received, FileEvent(fe::Failed{"grande.bin", "transferencia cancelada", 2}));
    // Part files would be listed here as well.
    EXPECT_TRUE(files_in(h.host.downloads / "Descargas").empty());
  }
}

TEST(FileTransfer, AnOfferNobodyAnswersFailsAfterTheLimit) {
  // A limit of 150 ms keeps the test short. The wait of 5 s below leaves ample room for it.
  TransferHarness h(150ms);
  h.host.ignore_offers = true;
  TempDir local;
  write_file(local / "x.txt", "x");
  h.upload(h.viewer, 2, local / "x.txt");
  auto r = h.viewer.events.wait_end(2, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, FileEvent(fe::Failed{"x.txt", "el otro equipo no ha respondido", 2}));
}

TEST(FileTransfer, SenderCancellingBeforeTheAnswerIsRejectedAsCancelled) {
  TransferHarness h;
  h.host.ignore_offers = true;
  TempDir local;
  write_file(local / "x.txt", "x");
  h.upload(h.viewer, 2, local / "x.txt");
  // The first event shows that the upload has begun. The host drops the offer, so the sender is
  // then waiting for an answer that does not come.
  for (int i = 0; i < 2000 && h.viewer.events.of(2).empty(); ++i) std::this_thread::sleep_for(1ms);
  h.viewer.registry->cancel_transfer(2);
  auto r = h.viewer.events.wait_end(2, 5s);
  ASSERT_TRUE(r);
  // The text differs from that of a running transfer: a cancel before the answer reaches the
  // waiting sender as a rejection.
  EXPECT_EQ(*r, FileEvent(fe::Failed{"x.txt", "rechazado: cancelada", 2}));
}

TEST(FileTransfer, WhatCannotBeSentFailsAtOnce) {
  TransferHarness h;
  TempDir local;
  const auto fifo = local / "tuberia";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(local / "carpeta");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {fifo, "no es un archivo"},  // opened without blocking: no writer needed
      {local / "carpeta", "no es un archivo"},
      {local / "falta.txt", "no se puede abrir: No such file or directory"},
  };
  std::uint32_t id = 2;
  for (const auto& c : cases) {
    h.upload(h.viewer, id, c.path);
    auto r = h.viewer.events.wait_end(id, 5s);
    ASSERT_TRUE(r) << c.path;
    // The event carries only the last part of the path, even when the file was never opened.
    EXPECT_EQ(*r, FileEvent(fe::Failed{c.path.filename().string(), c.error, id}));
    id += 2;
  }
}

TEST(FileTransfer, AFileThatChangesAfterItsOfferFailsOnTheSendingSide) {
  for (bool grows : {false, true}) {
    SCOPED_TRACE(grows ? "grows" : "shrinks");
    TransferHarness h;
    h.host.ignore_offers = true;  // the test answers the offer itself, after changing the file
    TempDir local;
    const auto path = local / "cambia.bin";
    write_file(path, pattern(100000, 4));
    h.upload(h.viewer, 2, path);
    // The change must come after the first event. Before that, the new size could simply be the
    // one offered, and nothing would be wrong.
    for (int i = 0; i < 2000 && h.viewer.events.of(2).empty(); ++i) std::this_thread::sleep_for(1ms);
    // 100000 bytes were offered. With 50000 the data ends too early; with 200000 there is more
    // than was announced. Both must be noticed, since a check for missing data alone would let the
    // longer file pass.
    write_file(path, pattern(grows ? 200000 : 50000, 5));
    // Stands in for the host's FileAccept and sets the waiting sender going.
    h.viewer.registry->accept_outgoing(2);
    auto r = h.viewer.events.wait_end(2);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, FileEvent(fe::Failed{"cambia.bin", "el archivo ha cambiado durante el envío", 2}));
  }
}

TEST(ClipboardBatch, AFailedMiddleFileStillCommitsTheOthers) {
  TransferHarness h;
  TempDir local;
  write_file(local / "uno.txt", "1");
  write_file(local / "tres.txt", pattern(70000, 9));
  // "dos.txt" is never created, so the file with id 4 fails between two good ones.
  auto batch = spawn_paste_batch(h.rt.executor(), h.viewer.context(h.rt.blocking()), 77,
                                 {{local / "uno.txt", 2}, {local / "dos.txt", 4}, {local / "tres.txt", 6}});
  // The end of this task means that the sender is done, not that the host has handled the commit;
  // that is why the host's list is polled below.
  ASSERT_TRUE(h.rt.block_on(batch.join_for(10s)).has_value());
  std::vector<std::filesystem::path> committed;
  for (int i = 0; i < 5000; ++i) {
    {
      // Locked anew in each round and released before the sleep, so the host's loop can add its
      // list in between.
      std::lock_guard lock(h.host.committed_mutex);
      if (!h.host.committed.empty()) {
        committed = h.host.committed.front();
        break;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  // The failed file leaves no gap, and the other two keep the order in which they were sent.
  ASSERT_EQ(committed.size(), 2u);
  EXPECT_EQ(committed[0].filename(), "uno.txt");
  EXPECT_EQ(committed[1].filename(), "tres.txt");
  EXPECT_EQ(read_file(committed[0]), "1");
  EXPECT_EQ(read_file(committed[1]), pattern(70000, 9));
  EXPECT_EQ(committed[0].parent_path().parent_path(), h.host.batches / "tervalo-portapapeles");
  struct stat st {};
  ::stat(committed[0].parent_path().c_str(), &st);
  // The folder made for the batch on the receiving side is open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The failure is reported on the sending side under the file's own id, apart from the result of
  // the batch.
  auto failed = h.viewer.events.wait_end(4);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, FileEvent(fe::Failed{"dos.txt", "no se puede abrir: No such file or directory", 4}));
}

}  // namespace
