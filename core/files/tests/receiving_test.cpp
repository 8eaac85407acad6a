/*
 * Drives a TransferRegistry by direct calls, with no connection and no sender, so that wrong input
 * can be given in an exact order. A transfer goes through begin_incoming or begin_batch_file, then
 * write_chunk, then finish_incoming. The tests compare the returned reply, the logged events and
 * the files left on disk. They cover bad data, taken names, id rules, cancelling, the end of a
 * session and clipboard batches.
 */
#include <gtest/gtest.h>

#include "tervalo/proto/crypto.hpp"
#include "transfer_harness.hpp"

using namespace tervalo;
using namespace tervalo::core;
using namespace tervalo::core::test_support;
namespace fe = tervalo::core::file_event;
namespace msg = tervalo::proto::session;

namespace {

proto::Bytes bytes(const std::string& s) { return proto::Bytes(s.begin(), s.end()); }

// The digest a correct sender would put in FileDone for this content.
proto::Bytes digest_of(const std::string& s) {
  auto d = proto::crypto::sha256(proto::crypto::text_bytes(s));
  return proto::Bytes(d.begin(), d.end());
}

// One side's registry on its own, fed message by message like a session loop would.
class Receiving : public ::testing::Test {
 protected:
  // The order of these members matters. The paths are built from root and make() uses them, so the
  // registry comes last. Destruction runs backwards: the registry goes before the log its callback
  // writes to, and the folder is removed at the end.
  TempDir root;
  EventLog events;
  std::filesystem::path downloads = root / "Descargas";
  std::shared_ptr<TransferRegistry> registry = make(proto::Side::Viewer);

  // A second registry made here shares the event log and the folders with the first; only its side
  // differs, and with it the ids it takes from the peer.
  std::shared_ptr<TransferRegistry> make(proto::Side side) {
    TransferRegistry::Options o;
    o.side = side;
    o.download_dir = downloads;
    o.on_event = [this](const FileEvent& e) { events.add(e); };
    o.batch_root = root / "lotes";
    return std::make_shared<TransferRegistry>(std::move(o));
  }

  // Lists part files too, which is how the tests notice one left behind. A folder that does not
  // exist gives an empty list instead of an exception.
  std::vector<std::filesystem::path> left_in_downloads() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(downloads, ec)) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(Receiving, EveryFailureRemovesThePartFileAndStoresNothing) {
  struct Case {
    std::string what;
    // Each chunk holds id, offset and data. The id in the table is replaced by the one of the
    // running case.
    std::vector<msg::FileChunk> chunks;
    proto::Bytes digest;
    std::string error;
    bool peer_told_to_cancel;
  };
  // Nine bytes are announced in each case. "conte" brings only five; offset 4 comes where 0 is
  // due; the extra "!" makes ten. The short digest has 31 bytes where SHA-256 gives 32.
  const std::string content = "contenido";
  const std::vector<Case> cases = {
      {"digest mismatch", {{1, 0, bytes(content)}}, digest_of("otro"), "la comprobación de integridad ha fallado", false},
      {"short digest", {{1, 0, bytes(content)}}, proto::Bytes(31, 0), "la comprobación de integridad ha fallado", false},
      {"incomplete", {{1, 0, bytes("conte")}}, digest_of(content), "el archivo está incompleto", false},
      {"out of order", {{1, 4, bytes(content)}}, {}, "bloque fuera de orden", true},
      {"more than announced", {{1, 0, bytes(content + "!")}}, {}, "se han recibido más datos de los anunciados", true},
  };
  std::uint32_t id = 1;
  // A copy, because the chunk ids are rewritten below and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = registry->begin_incoming(msg::FileOffer{id, "foto.jpg", content.size()});
    ASSERT_EQ(answer, proto::SessionMsg(msg::FileAccept{id}));
    std::optional<proto::SessionMsg> reply;
    for (auto& chunk : c.chunks) {
      chunk.id = id;
      reply = registry->write_chunk(chunk);
    }
    // Errors seen in a chunk come while the sender is still sending, so the reply tells it to
    // stop. The others show only at FileDone, when the sender has nothing left to stop, and
    // finish_incoming returns no message.
    if (c.peer_told_to_cancel) {
      EXPECT_EQ(reply, proto::SessionMsg(msg::FileCancel{id}));
    } else {
      EXPECT_FALSE(reply);
      registry->finish_incoming(msg::FileDone{id, c.digest});
    }
    auto end = events.wait_end(id, std::chrono::milliseconds(100));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, FileEvent(fe::Failed{"foto.jpg", c.error, id}));
    EXPECT_TRUE(left_in_downloads().empty());
    // Stays odd, as this registry wants for offers it did not ask for, and never repeats an id.
    id += 2;
  }
}

TEST_F(Receiving, ANameTakenMeanwhileIsChosenAgainAndNeverOverwritten) {
  const std::string content = "nuevo";
  ASSERT_EQ(registry->begin_incoming(msg::FileOffer{1, "foto.jpg", content.size()}),
            proto::SessionMsg(msg::FileAccept{1}));
  registry->write_chunk(msg::FileChunk{1, 0, bytes(content)});
  // Somebody else creates the file after the offer was accepted and the data written, but before
  // the transfer is finished. The final name therefore has to be settled at the end, not at the
  // offer.
  write_file(downloads / "foto.jpg", "de otro");
  registry->finish_incoming(msg::FileDone{1, digest_of(content)});
  EXPECT_EQ(events.of(1).back(), FileEvent(fe::Completed{"foto.jpg", downloads / "foto (1).jpg", 1}));
  EXPECT_EQ(read_file(downloads / "foto.jpg"), "de otro");
  EXPECT_EQ(read_file(downloads / "foto (1).jpg"), "nuevo");
}

TEST_F(Receiving, PeerChosenIdsAreCheckedForReuseAndParity) {
  // The viewer's registry: the host's offers carry odd ids; an even id only for a requested download.
  EXPECT_EQ(registry->begin_incoming(msg::FileOffer{1, "a.txt", 1}), proto::SessionMsg(msg::FileAccept{1}));
  // Refused while the first transfer of this id is still open; accepting it would mix the data of
  // two files.
  EXPECT_EQ(registry->begin_incoming(msg::FileOffer{1, "b.txt", 1}),
            proto::SessionMsg(msg::FileReject{1, "identificador de transferencia repetido"}));
  EXPECT_EQ(registry->begin_incoming(msg::FileOffer{2, "c.txt", 1}),
            proto::SessionMsg(msg::FileReject{2, "identificador de transferencia no válido"}));
  // The request makes the even id known beforehand, so the offer that answers it passes where id 2
  // did not.
  registry->add_requested(4, "/home/ana/informe.pdf");
  EXPECT_EQ(registry->begin_incoming(msg::FileOffer{4, "informe.pdf", 1}), proto::SessionMsg(msg::FileAccept{4}));
  // The first transfer of id 1 goes on untouched.
  EXPECT_FALSE(registry->write_chunk(msg::FileChunk{1, 0, bytes("x")}));
  // Ends as "a.txt", which shows that the refused offer of "b.txt" did not replace it.
  registry->finish_incoming(msg::FileDone{1, digest_of("x")});
  EXPECT_EQ(events.of(1).back(), FileEvent(fe::Completed{"a.txt", downloads / "a.txt", 1}));

  // On the host the parity is the other way round: the viewer's ids are even.
  auto host = make(proto::Side::Host);
  EXPECT_TRUE(host->accepts_peer_id(2));
  EXPECT_FALSE(host->accepts_peer_id(3));
  // Even an id of the right parity is refused once it is in use for an outgoing transfer.
  host->register_outgoing(2);
  EXPECT_FALSE(host->accepts_peer_id(2));
}

TEST_F(Receiving, CancellingADownloadBeforeItsOfferReportsTheRequestedName) {
  // The name shown is the part after the last separator, and a backslash counts as one because the
  // path may come from a Windows machine.
  registry->add_requested(6, "C:\\Users\\ana\\informe.pdf");
  registry->cancel_transfer(6);
  // The whole list is compared: without an offer there was no Started event, and the failure is
  // reported once.
  const std::vector<FileEvent> expected{fe::Failed{"informe.pdf", "transferencia cancelada", 6}};
  EXPECT_EQ(events.of(6), expected);
  registry->add_requested(8, "/srv/datos.csv");
  registry->peer_rejected(8, "no se puede abrir: No such file or directory");
  EXPECT_EQ(events.of(8).back(),
            FileEvent(fe::Failed{"datos.csv", "no se puede abrir: No such file or directory", 8}));
}

TEST_F(Receiving, SessionEndFailsOpenTransfersAndMessagesForUnknownIdsAreIgnored) {
  registry->begin_incoming(msg::FileOffer{1, "a.txt", 10});
  registry->begin_incoming(msg::FileOffer{3, "b.txt", 10});
  registry->fail_all_transfers();
  EXPECT_EQ(events.of(1).back(), FileEvent(fe::Failed{"a.txt", "la sesión ha terminado", 1}));
  EXPECT_EQ(events.of(3).back(), FileEvent(fe::Failed{"b.txt", "la sesión ha terminado", 3}));
  EXPECT_TRUE(left_in_downloads().empty());

  // Messages that were already on their way can still arrive after the end. They must give no
  // reply and no second end event, so the number of events stays the same.
  const auto before = events.of(1).size();
  EXPECT_FALSE(registry->write_chunk(msg::FileChunk{1, 0, bytes("x")}));
  registry->finish_incoming(msg::FileDone{1, {}});
  registry->accept_outgoing(1);
  registry->peer_rejected(1, "x");
  registry->cancel_transfer(1);
  EXPECT_EQ(events.of(1).size(), before);
}

TEST_F(Receiving, BatchFilesNeedABegunBatchAndLandInItsPrivateFolder) {
  // A host, because the batch's files come from the viewer with even ids.
  auto host = make(proto::Side::Host);
  EXPECT_EQ(host->begin_batch_file(msg::ClipPasteFile{5, 2, "a.txt", 1}),
            proto::SessionMsg(msg::FileReject{2, "lote de portapapeles desconocido"}));
  // Opens batch 5. The id 2 refused above is accepted now, so a refusal does not use up the id.
  host->clip_batch_folder(5);
  EXPECT_EQ(host->begin_batch_file(msg::ClipPasteFile{5, 2, "a.txt", 1}), proto::SessionMsg(msg::FileAccept{2}));
  host->write_chunk(msg::FileChunk{2, 0, bytes("a")});
  host->finish_incoming(msg::FileDone{2, digest_of("a")});
  auto files = host->take_batch_files(5);
  ASSERT_EQ(files.size(), 1u);
  // Between the batch root and the file lies the batch's own folder, whose name is not known
  // beforehand.
  EXPECT_EQ(files[0].parent_path().parent_path(), root / "lotes");
  EXPECT_EQ(read_file(files[0]), "a");
  // Taking the list empties it, so a second commit cannot hand over the same files again.
  EXPECT_TRUE(host->take_batch_files(5).empty());
}

}  // namespace
