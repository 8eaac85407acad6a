/*
 * Checks the two commands that carry this computer's clipboard to the host: viewer_sync_clipboard
 * for text and viewer_paste_files for files. Each test fills the fixture's clipboard or sets the
 * host's permissions, calls the command as a window and looks at the answer, in most cases also at
 * what the host received. To show that nothing was sent, a test issues a keyframe or listing
 * request and expects it to be the next message. Pasted batches and folder listings take their
 * numbers from the same counter.
 */
#include <filesystem>
#include <fstream>

#include "scripted_viewer.hpp"

namespace tervalo::app::testing {
namespace {

using nlohmann::json;

CommandResult sync(ViewerFixture& f, bool force) { return f.from_viewer(1, "viewer_sync_clipboard", {{"force", force}}); }

TEST_F(ViewerFixture, SyncSendsTheTextOnlyWhenItChangedOrIsForced) {
  ScriptedHost& host = open_viewer(1);
  memory.clipboard->set_text("hola");
  EXPECT_EQ(sync(*this, false), json(true));
  EXPECT_EQ(sync(*this, false), json(false));
  EXPECT_EQ(sync(*this, true), json(true));
  memory.clipboard->set_text("adiós");
  EXPECT_EQ(sync(*this, false), json(true));
  // The first "hola" is from the first sync and the second from the forced one; the plain sync
  // between them sent nothing.
  EXPECT_EQ(host.next_as<msg::Clipboard>().text, "hola");
  EXPECT_EQ(host.next_as<msg::Clipboard>().text, "hola");
  EXPECT_EQ(host.next_as<msg::Clipboard>().text, "adiós");
}

TEST_F(ViewerFixture, SyncSendsAtMostOneMebibyteAndNeverAnEmptyText) {
  ScriptedHost& host = open_viewer(1);
  const struct {
    // 1048576 is 1024 × 1024, the last size accepted. One byte more is refused whole, not cut to
    // fit.
    std::string text;
    bool sent;
  } cases[] = {{std::string(1048576, 'a'), true}, {std::string(1048577, 'b'), false}, {"", false}};
  for (const auto& c : cases) {
    memory.clipboard->set_text(c.text);
    // Forced, so a false answer comes from the text itself and not from its being unchanged.
    EXPECT_EQ(sync(*this, true), json(c.sent)) << c.text.size();
  }
  // No text at all, as opposed to a text of length zero.
  memory.clipboard->clear_text();
  EXPECT_EQ(sync(*this, true), json(false));
  ASSERT_EQ(from_viewer(1, "viewer_keyframe"), json(nullptr));
  EXPECT_EQ(host.next_as<msg::Clipboard>().text.size(), 1048576U);
  host.next_as<msg::RequestKeyframe>();  // nothing else went
}

TEST_F(ViewerFixture, SyncDoesNotReadTheClipboardForAHostThatRefusesIt) {
  // The flags are input, clipboard and files, in that order.
  ScriptedHost& host = open_viewer(1, {true, false, true});
  memory.clipboard->set_text("hola");
  // Counted before the call, since a refusal after reading would give the same answer.
  const auto reads = memory.clipboard->get_text_count();
  EXPECT_EQ(sync(*this, true), json(false));
  EXPECT_EQ(memory.clipboard->get_text_count(), reads);
  ASSERT_EQ(from_viewer(1, "viewer_keyframe"), json(nullptr));
  host.next_as<msg::RequestKeyframe>();
}

TEST_F(ViewerFixture, PastingFilesNeedsTheHostToAllowFilesAndClipboard) {
  const std::string refused = "El equipo remoto no permite archivos o portapapeles";
  // Window 1 lacks files and window 2 lacks the clipboard: either one missing is enough, with the
  // same message.
  open_viewer(1, {true, true, false});
  open_viewer(2, {true, false, true});
  EXPECT_EQ(from_viewer(1, "viewer_paste_files"), std::unexpected(refused));
  EXPECT_EQ(from_viewer(2, "viewer_paste_files"), std::unexpected(refused));
}

TEST_F(ViewerFixture, PastingOnlyFoldersSendsNothing) {
  ScriptedHost& host = open_viewer(1);
  std::filesystem::create_directories(folder.path() / "carpeta");
  // Neither a folder nor a path that does not exist counts as a file, and having none left is
  // answered with 0, not with an error.
  memory.clipboard->put_files({(folder.path() / "carpeta").string(), (folder.path() / "no-existe").string()});
  EXPECT_EQ(from_viewer(1, "viewer_paste_files"), json(0));
  memory.clipboard->put_files({});
  EXPECT_EQ(from_viewer(1, "viewer_paste_files"), json(0));
  // No batch token was taken: listings still count from 1.
  EXPECT_EQ(from_viewer(1, "viewer_list_dir", {{"path", "C:\\"}}), json(1));
  EXPECT_EQ(host.next_as<msg::ListDir>().req, 1U);
}

TEST_F(ViewerFixture, APastedBatchTakesAListingNumber) {
  ScriptedHost& host = open_viewer(1);
  const auto file = folder.path() / "foto.jpg";
  std::ofstream(file) << "jpeg";
  // The folder is skipped and the file still goes, hence the answer 1.
  memory.clipboard->put_files({file.string(), folder.path().string()});
  auto first = from_viewer(1, "viewer_list_dir", {{"path", "C:\\"}});
  EXPECT_EQ(from_viewer(1, "viewer_paste_files"), json(1));
  auto second = from_viewer(1, "viewer_list_dir", {{"path", "C:\\"}});
  ASSERT_TRUE(first && second);
  // With the first listing numbered 1, the batch takes 2 and the next listing 3.
  EXPECT_EQ(second->get<std::uint32_t>(), first->get<std::uint32_t>() + 2);
  host.next_as<msg::ListDir>();
  // The batch's file goes on the file queue, the listing on the command queue: either may come first.
  std::optional<msg::ClipPasteFile> offered;
  // Picks out the file among the next three messages without relying on its position.
  for (int i = 0; i < 3; ++i) {
    auto m = host.next();
    ASSERT_TRUE(m);
    if (auto* f = std::get_if<msg::ClipPasteFile>(&*m)) offered = *f;
  }
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->token, first->get<std::uint32_t>() + 1);
  EXPECT_EQ(offered->name, "foto.jpg");
  // Answers the offer, so that the transfer is not left waiting when the test ends.
  ASSERT_TRUE(host.send(msg::FileReject{offered->id, "no"}));
}

}  // namespace
}  // namespace tervalo::app::testing
