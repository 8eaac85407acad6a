/*
 * Calls the viewer commands as a window's page would, and checks the answer together with what the
 * scripted host receives. from_viewer calls as window n about its own session, while invoke names
 * the window and n separately, to try one window on another's session. Short commands reach the
 * host in the order of the calls, so the type expected next also shows that nothing else was sent
 * before it; transfers run beside them and may arrive in between. The tests also follow what
 * outlasts a call: transfer ids, listing numbers, the saved quality and the log lines.
 */
#include <fstream>
#include <set>

#include "tervalo/app/app_log.hpp"
#include "tervalo/testing/log_capture.hpp"
#include "scripted_viewer.hpp"
#include "tervalo/app/settings.hpp"

namespace tervalo::app::testing {
namespace {

using nlohmann::json;

// Valid arguments of every viewer command but `n`.
const std::pair<const char*, json> kEveryViewerCommand[] = {
    {"viewer_info", json::object()},
    {"viewer_attach", {{"channel", 1}}},
    {"viewer_input", {{"event", "ReleaseAll"}}},
    {"viewer_ack", {{"seq", 1}}},
    {"viewer_keyframe", json::object()},
    {"viewer_display", {{"index", 0}}},
    {"viewer_quality", {{"preset", "calidad"}}},
    {"viewer_list_dir", {{"path", "C:\\"}}},
    {"viewer_chat", {{"text", "hola"}}},
    {"viewer_close", json::object()},
    {"viewer_upload", {{"path", "/tmp/x"}}},
    {"viewer_download", {{"path", "C:\\x.txt"}}},
    {"viewer_cancel_file", {{"id", 2}}},
    {"viewer_sync_clipboard", {{"force", true}}},
    {"viewer_paste_files", json::object()},
};

TEST_F(ViewerFixture, AWindowWhoseSessionIsGoneIsToldSo) {
  // Lets viewer_attach get past its channel argument, so that its refusal comes from the missing
  // session.
  ui.open_channel("viewer-9", 1);
  for (const auto& [command, args] : kEveryViewerCommand) {
    auto answer = from_viewer(9, command, args);
    if (std::string_view(command) == "viewer_close") {
      // Closing is answered as done even without a session, so a page may close twice.
      EXPECT_EQ(answer, json(nullptr));
    } else {
      EXPECT_EQ(answer, std::unexpected(std::string(SESSION_GONE))) << command;
    }
  }
  // U+3000 is the ideographic space: blank covers Unicode spaces, not just ASCII ones.
  EXPECT_EQ(from_viewer(9, "viewer_chat", {{"text", " \t\u3000"}}), json(nullptr));  // blank: no lookup
  EXPECT_EQ(state->settings.lock()->quality, DEFAULT_QUALITY);  // a refused quality changes nothing
}

TEST_F(ViewerFixture, AWindowCannotDriveAnotherWindowsSession) {
  ScriptedHost& first = open_viewer(1);
  open_viewer(2);
  // The channels and the chosen file match the arguments in the table, so a refusal cannot be put
  // down to an unknown channel or an unchosen path.
  ui.open_channel("viewer-2", 1);
  ui.open_channel("main", 1);
  ui.chosen.insert({"viewer-2", "/tmp/x"});
  // The last two contain "viewer-1" as a prefix: the window's name must match whole, not merely
  // begin alike.
  for (const std::string window : {"viewer-2", "main", "viewer-10", "viewer-1 "}) {
    for (const auto& [command, args] : kEveryViewerCommand) {
      json with_n = args;
      // n is what the page claims, and it names a live session; the calling window decides whether
      // that claim holds.
      with_n["n"] = 1;
      EXPECT_EQ(invoke(command, with_n, window), std::unexpected(std::string(SESSION_GONE))) << window << command;
    }
  }
  // The foreign viewer_close calls were among those refused, so the session must still stand.
  EXPECT_TRUE(has_viewer(1));
  ASSERT_TRUE(state->viewers.lock()->at(1).events.has_value());  // still unattached
  // Nothing of the above reached the first host: the next thing it hears is its own window's.
  ASSERT_EQ(from_viewer(1, "viewer_keyframe"), json(nullptr));
  first.next_as<msg::RequestKeyframe>();
}

TEST_F(ViewerFixture, InfoDescribesTheSessionAndTheLocalSettings) {
  // Quality and download folder come from this computer's settings, the host block from the
  // session.
  state->settings.lock()->quality = "calidad";
  state->settings.lock()->download_dir = folder.path() / "recibidos";
  open_viewer(1, {true, false, true});
  auto info = from_viewer(1, "viewer_info");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["host"]["hostname"], "remoto");
  EXPECT_EQ((*info)["host"]["permissions"], json({{"input", true}, {"clipboard", false}, {"files", true}}));
  ASSERT_EQ((*info)["host"]["displays"].size(), 2U);
  // The host's displays are passed on with scale and position; an x of 1920 puts the second one to
  // the right of the first.
  EXPECT_EQ((*info)["host"]["displays"][0]["scale"], 1.5);
  EXPECT_EQ((*info)["host"]["displays"][1]["x"], 1920);
  EXPECT_EQ((*info)["host"]["current_display"], 0);
  EXPECT_EQ((*info)["sas"], "123 456");
  EXPECT_EQ((*info)["target"], 123456789);
  EXPECT_EQ((*info)["target_formatted"], "123 456 789");
  EXPECT_EQ((*info)["name"], "remoto");
  EXPECT_EQ((*info)["local_os"], platform::os_name());
  EXPECT_EQ((*info)["download_dir"], (folder.path() / "recibidos" / "TERVALO Remote").string());
  EXPECT_EQ((*info)["quality"], "calidad");
}

TEST_F(ViewerFixture, AWindowAttachesOnceAndItsFirstChannelKeepsWorking) {
  ScriptedHost& host = open_viewer(1);
  // Channel 5 is not open yet, so this is an argument error. It must not use up the window's
  // single attach: the next line succeeds with the same number.
  EXPECT_EQ(from_viewer(1, "viewer_attach", {{"channel", 5}}),
            std::unexpected(std::string("el argumento «channel» de la orden viewer_attach no es válido")));
  auto first = attach(1, 5);
  // Channel 6 is open and valid, so the refusal below can only be about the window being attached
  // already.
  ui.open_channel("viewer-1", 6);
  EXPECT_EQ(from_viewer(1, "viewer_attach", {{"channel", 6}}),
            std::unexpected(std::string("La ventana ya está conectada")));
  ASSERT_TRUE(host.send(msg::Chat{"hola"}));
  ASSERT_TRUE(eventually([&] {
    // Locks for each look and lets go in between, so that the message can be recorded while the
    // test waits.
    std::lock_guard lock(first->mutex);
    return !first->json.empty();
  }));
  std::lock_guard lock(first->mutex);
  EXPECT_EQ(first->json[0], json({{"type", "chat"}, {"text", "hola"}}));
}

TEST_F(ViewerFixture, QualityAsksTheHostAndIsKeptAsGiven) {
  ScriptedHost& host = open_viewer(1);
  const struct {
    const char* preset;
    msg::SetQuality asked;
  } cases[] = {{"calidad", {24, 85}}, {"velocidad", {15, 50}}, {"rapidísima", {20, 70}}};
  for (const auto& c : cases) {
    ASSERT_EQ(from_viewer(1, "viewer_quality", {{"preset", c.preset}}), json(nullptr));
    EXPECT_EQ(host.next_as<msg::SetQuality>(), c.asked) << c.preset;
    // Memory and the settings file both keep the name the page gave, even the unknown one; only
    // the numbers sent to the host fall back.
    EXPECT_EQ(state->settings.lock()->quality, c.preset);
    EXPECT_EQ(read_settings(state->settings_path).quality, c.preset);
  }
}

TEST_F(ViewerFixture, ShortCommandsQueueTheirMessages) {
  ScriptedHost& host = open_viewer(1);
  ASSERT_EQ(from_viewer(1, "viewer_ack", {{"seq", 300}}), json(nullptr));
  ASSERT_EQ(from_viewer(1, "viewer_display", {{"index", 1}}), json(nullptr));
  // An event with fields is an object whose one key names its kind; one without fields is a plain
  // string, like "ReleaseAll" in the table above. Coordinates may be negative.
  ASSERT_EQ(from_viewer(1, "viewer_input", {{"event", {{"MouseMove", {{"x", 10}, {"y", -1}}}}}}), json(nullptr));
  // The no-break space and the newline at the ends are trimmed, the space between the words stays.
  ASSERT_EQ(from_viewer(1, "viewer_chat", {{"text", "\u00A0 hola mundo \n"}}), json(nullptr));
  ASSERT_EQ(from_viewer(1, "viewer_chat", {{"text", "  "}}), json(nullptr));
  ASSERT_EQ(from_viewer(1, "viewer_keyframe"), json(nullptr));
  EXPECT_EQ(host.next_as<msg::FrameAck>().seq, 300U);
  EXPECT_EQ(host.next_as<msg::SelectDisplay>().index, 1);
  EXPECT_EQ(host.next_as<msg::Input>().event, proto::InputEvent(proto::input::MouseMove{10, -1}));
  EXPECT_EQ(host.next_as<msg::Chat>().text, "hola mundo");
  host.next_as<msg::RequestKeyframe>();  // the blank chat sent nothing
}

TEST_F(ViewerFixture, ListingRequestsAreNumberedOneAfterTheOther) {
  ScriptedHost& host = open_viewer(1);
  auto a = from_viewer(1, "viewer_list_dir", {{"path", "C:\\"}});
  auto b = from_viewer(1, "viewer_list_dir", {{"path", "D:\\datos"}});
  ASSERT_TRUE(a && b);
  // Compares the two answers with each other, so the test does not depend on where the count
  // starts.
  EXPECT_EQ(b->get<std::uint32_t>(), a->get<std::uint32_t>() + 1);
  // The number answered to the page is the one the host gets, so a listing that comes back can be
  // matched to its request.
  EXPECT_EQ(host.next_as<msg::ListDir>(), (msg::ListDir{a->get<std::uint32_t>(), "C:\\"}));
  EXPECT_EQ(host.next_as<msg::ListDir>(), (msg::ListDir{b->get<std::uint32_t>(), "D:\\datos"}));
}

TEST_F(ViewerFixture, TransferIdsAreEvenAndShareOneCounterAcrossDownloadsAndUploads) {
  ScriptedHost& host = open_viewer(1);
  const auto file = folder.path() / "informe.txt";
  std::ofstream(file) << "datos";
  ui.chosen.insert({"viewer-1", file.string()});
  // The three calls get 2, 4 and 6: the upload takes its id from the same count as the downloads
  // around it.
  EXPECT_EQ(from_viewer(1, "viewer_download", {{"path", "C:\\a.txt"}}), json(2));
  EXPECT_EQ(from_viewer(1, "viewer_upload", {{"path", file.string()}}), json(4));
  EXPECT_EQ(from_viewer(1, "viewer_download", {{"path", "C:\\b.txt"}}), json(6));
  std::set<std::uint32_t> requested;
  std::optional<msg::FileOffer> offer;
  for (int i = 0; i < 3; ++i) {  // the upload's offer comes when its task has opened the file
    auto m = host.next();
    ASSERT_TRUE(m);
    if (auto* r = std::get_if<msg::FileRequest>(&*m)) requested.insert(r->id);
    if (auto* o = std::get_if<msg::FileOffer>(&*m)) offer = *o;
  }
  // Collected as a set, because the offer may fall before, between or after the two requests.
  EXPECT_EQ(requested, (std::set<std::uint32_t>{2, 6}));
  ASSERT_TRUE(offer);
  EXPECT_EQ(*offer, (msg::FileOffer{4, "informe.txt", 5}));
  ASSERT_TRUE(host.send(msg::FileReject{4, "no"}));
}

TEST_F(ViewerFixture, OnlyAFileChosenInThisWindowsDialogIsSent) {
  ScriptedHost& host = open_viewer(1);
  const auto file = folder.path() / "secreto.txt";
  std::ofstream(file) << "x";
  // Chosen in the main window's dialog, which gives window 1 no right to it: both spellings of the
  // path are refused below.
  ui.chosen.insert({"main", file.string()});
  const std::string refused = "Elige el archivo en el diálogo";
  EXPECT_EQ(from_viewer(1, "viewer_upload", {{"path", file.string()}}), std::unexpected(refused));
  EXPECT_EQ(from_viewer(1, "viewer_upload", {{"path", (folder.path() / "." / "secreto.txt").string()}}),
            std::unexpected(refused));
  // Choices are kept per window; with this entry the very same call is accepted.
  ui.chosen.insert({"viewer-1", file.string()});
  auto id = from_viewer(1, "viewer_upload", {{"path", file.string()}});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(host.next_as<msg::FileOffer>().id, id->get<std::uint32_t>());  // the refused ones sent nothing
  EXPECT_EQ(*id, json(2));  // and took no id
  ASSERT_TRUE(host.send(msg::FileReject{2, "no"}));
}

TEST_F(ViewerFixture, CancelTellsTheHostEvenForAnIdThisSideDoesNotKnow) {
  ScriptedHost& host = open_viewer(1);
  auto channel = attach(1);
  // 41 was never handed out here, but the host is told anyway, as it may know the id.
  EXPECT_EQ(from_viewer(1, "viewer_cancel_file", {{"id", 41}}), json(nullptr));
  EXPECT_EQ(host.next_as<msg::FileCancel>().id, 41U);
  // A download not yet offered fails at once, under the requested name.
  ASSERT_EQ(from_viewer(1, "viewer_download", {{"path", "C:\\docs\\plan.pdf"}}), json(2));
  // Taken off the queue first, so that the cancel is the next message to check.
  host.next_as<msg::FileRequest>();
  EXPECT_EQ(from_viewer(1, "viewer_cancel_file", {{"id", 2}}), json(nullptr));
  EXPECT_EQ(host.next_as<msg::FileCancel>().id, 2U);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(channel->mutex);
    return !channel->json.empty();
  }));
  std::lock_guard lock(channel->mutex);
  // This is the first message on the channel, so cancelling the unknown 41 reported nothing to the
  // page. The name is what follows the last backslash of the remote path, whatever separator this
  // system uses. nlohmann's json sorts its keys, which gives the text its order.
  EXPECT_EQ(channel->json[0].dump(),
            R"({"error":"transferencia cancelada","id":2,"kind":"failed","name":"plan.pdf","type":"file"})");
}

TEST_F(ViewerFixture, CloseSaysGoodbyeAndForgetsTheWindow) {
  ScriptedHost& host = open_viewer(1);
  EXPECT_EQ(from_viewer(1, "viewer_close"), json(nullptr));
  EXPECT_FALSE(has_viewer(1));
  // ReleaseAll goes ahead of the goodbye, while the host still takes input, so that nothing stays
  // held down after the session.
  EXPECT_EQ(host.next_as<msg::Input>().event, proto::InputEvent(proto::input::ReleaseAll{}));
  EXPECT_EQ(host.next_as<msg::Bye>().reason, "El visor ha cerrado la sesión");
  EXPECT_FALSE(host.next());  // the writer stopped
  // Once closed, the window is answered like one that never had a session: commands are refused,
  // another close is not.
  EXPECT_EQ(from_viewer(1, "viewer_keyframe"), std::unexpected(std::string(SESSION_GONE)));
  EXPECT_EQ(from_viewer(1, "viewer_close"), json(nullptr));
}

TEST_F(ViewerFixture, InputLinesNeverCarryKeysOrTypedText) {
  ScriptedHost& host = open_viewer(1);
  // Captures from here on, after the viewer was opened, so the lines compared below are those of
  // the three input calls.
  tervalo::testing::LogCapture log(app_log());
  ASSERT_EQ(from_viewer(1, "viewer_input", {{"event", {{"Key", {{"code", "KeyQ"}, {"down", true}}}}}}), json(nullptr));
  ASSERT_EQ(from_viewer(1, "viewer_input", {{"event", {{"Text", {{"text", "contraseña"}}}}}}), json(nullptr));
  ASSERT_EQ(from_viewer(1, "viewer_input", {{"event", {{"Wheel", {{"dx", 0}, {"dy", -1}}}}}}), json(nullptr));
  // Key and Text are logged by kind alone, since their fields would reveal what is typed, a
  // password included. Wheel holds just distances and is written out in full.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"entrada del visor n=1 event=Key", "entrada del visor n=1 event=Text",
                                                   "entrada del visor n=1 event=Wheel { dx: 0, dy: -1 }"}));
  // The host still gets the whole events.
  EXPECT_EQ(host.next_as<msg::Input>().event, proto::InputEvent(proto::input::Key{"KeyQ", true}));
  EXPECT_EQ(host.next_as<msg::Input>().event, proto::InputEvent(proto::input::Text{"contraseña"}));
}

TEST_F(ViewerFixture, AMalformedInputEventIsAnArgumentError) {
  open_viewer(1);
  // Coordinates are whole numbers: 1.5 is rejected, not rounded.
  auto answer = from_viewer(1, "viewer_input", {{"event", {{"MouseMove", {{"x", 1.5}, {"y", 2}}}}}});
  ASSERT_FALSE(answer);
  // Only the beginning is compared, as the message may go on with details of the parse error.
  EXPECT_TRUE(answer.error().starts_with("el argumento «event» de la orden viewer_input no es válido")) << answer.error();
  // A missing argument has its own message, distinct from that for an invalid one.
  EXPECT_EQ(from_viewer(1, "viewer_input"), std::unexpected(std::string("falta el argumento «event» de la orden viewer_input")));
}

}  // namespace
}  // namespace tervalo::app::testing
