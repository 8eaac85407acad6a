#include <fstream>
#include <sstream>

#include "app_fixture.hpp"
#include "fake_host_session.hpp"
#include "settings_file.hpp"
#include "state_snapshot.hpp"

#include "tervalo/app/app_log.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::app::testing {
namespace {

using nlohmann::json;

// A complete input for save_settings. The permissions are a mix of on and off, so tests that
// follow them to the host see both values arrive.
json settings_input(std::string server, std::string access_key = "clave",
                    json download_dir = nullptr, bool autostart = false) {
  return {{"server", std::move(server)}, {"access_key", std::move(access_key)}, {"allow_approval", true},
          {"allow_input", false},        {"allow_clipboard", true},             {"allow_files", false},
          {"download_dir", download_dir}, {"autostart", autostart}};
}

// A file that cannot be opened gives an empty text, not an error.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts each test with a server and key in memory only; no settings file is written until a
// command does it.
struct HostCommands : AppFixture {
  HostCommands() {
    auto s = state->settings.lock();
    s->server = "10.0.0.1:21300";
    s->access_key = "clave";
  }
  // The settings file cannot be replaced: a folder stands at its name.
  void break_settings_file() {
    // Both levels are created, so settings_path itself becomes a folder with something in it,
    // which a file cannot replace.
    std::filesystem::create_directories(state->settings_path / "ocupado");
  }
  CommandResult save(json input) { return invoke("save_settings", {{"input", std::move(input)}}); }
};

TEST_F(HostCommands, ArgumentErrorsNameTheKeyAndStopTheBody) {
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  // Values are not converted: a number is no password or target even when its digits would fit,
  // and "1" is no session. An empty input object reports server, the first field looked for, while
  // an input without autostart gets as far as naming that one.
  const Case cases[] = {
      {"answer_approval", json::object(), "session"},
      {"answer_approval", {{"session", 1}}, "accept"},
      {"answer_approval", {{"session", -1}, {"accept", true}}, "session"},
      {"host_chat", {{"session", 1}, {"text", 5}}, "text"},
      {"host_disconnect", {{"session", "1"}}, "session"},
      {"host_send_file", {{"session", 1}}, "path"},
      {"forget_recent", {{"id", 1.5}}, "id"},
      {"set_permanent_password", {{"password", 12345678}}, "password"},
      {"save_settings", json::object(), "input"},
      {"save_settings", {{"input", "10.0.0.2"}}, "input"},
      {"save_settings", {{"input", json::object()}}, "server"},
      {"save_settings", {{"input", [] { auto i = settings_input("10.0.0.2"); i.erase("autostart"); return i; }()}},
       "autostart"},
      {"save_settings", {{"input", settings_input("10.0.0.2", "clave", 7)}}, "download_dir"},
      {"connect", {{"target", "123456789"}}, "password"},
      {"connect", {{"target", 123456789}, {"password", ""}}, "target"},
  };
  // Arguments must be decoded in full before a command touches anything, so after all the refusals
  // the settings equal this copy and no file exists.
  const Settings before = *state->settings.lock();
  for (const auto& c : cases) {
    auto result = invoke(c.command, c.args);
    ASSERT_FALSE(result) << c.command << " " << c.args;
    EXPECT_NE(result.error().find(c.key), std::string::npos) << result.error();
    EXPECT_NE(result.error().find(c.command), std::string::npos) << result.error();
  }
  EXPECT_EQ(*state->settings.lock(), before);
  EXPECT_FALSE(std::filesystem::exists(state->settings_path));
  EXPECT_TRUE(ui.autostart.empty());
}

TEST_F(HostCommands, GetStateAnswersWithTheStateAsItStands) {
  const auto id = proto::device_id(fixed_identity().public_key);
  auto result = invoke("get_state");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["id"], id);
  EXPECT_EQ((*result)["id_formatted"], proto::format_id(id));
  EXPECT_EQ((*result)["otp"], "abcdefgh");
  EXPECT_EQ((*result)["hostname"], "equipo-local");
  EXPECT_EQ((*result)["settings"]["server"], "10.0.0.1:21300");
  EXPECT_EQ((*result)["settings"]["access_key"], "clave");
  EXPECT_EQ((*result)["status"], json::parse(R"({"online":false,"connecting":true,"error":null})"));
  EXPECT_EQ((*result)["sessions"], json::array());

  *state->status.lock() = HostStatus{true, false, std::nullopt};
  state->sessions.lock()->push_back({3, "técnico", "1.2.3.4", "aprobación", 1700000000});
  result = invoke("get_state");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["status"]["online"], true);
  ASSERT_EQ((*result)["sessions"].size(), 1u);
  EXPECT_EQ((*result)["sessions"][0]["viewer"], "técnico");
}

TEST_F(HostCommands, RegenerateOtpReachesTheHostAndTheState) {
  auto result = invoke("regenerate_otp");
  ASSERT_TRUE(result) << result.error();
  const auto otp = result->get<std::string>();
  EXPECT_EQ(otp.size(), 8u);
  EXPECT_NE(otp, "abcdefgh");
  // The answer, the state and the host must hold the same password; otherwise the one on display
  // would not be the one the host accepts.
  EXPECT_EQ(*state->otp.lock(), otp);
  EXPECT_EQ(host->config_snapshot().otp, otp);
}

TEST_F(HostCommands, ServerIsTrimmedAndReachesTheHost) {
  auto result = save(settings_input(" \t10.0.0.2:21300\xC2\xA0\xE3\x80\x80", "  otra  "));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["settings"]["server"], "10.0.0.2:21300");
  const Settings s = *state->settings.lock();
  EXPECT_EQ(s.server, "10.0.0.2:21300");
  EXPECT_EQ(s.access_key, "otra");
  EXPECT_FALSE(s.allow.input);
  EXPECT_FALSE(s.allow.files);
  const auto config = host->config_snapshot();
  EXPECT_EQ(config.server, "10.0.0.2:21300");
  EXPECT_EQ(config.access_key, "otra");
  EXPECT_TRUE(config.allow.approval);
  EXPECT_FALSE(config.allow.input);
  EXPECT_TRUE(config.allow.clipboard);
  EXPECT_FALSE(config.allow.files);
  EXPECT_EQ(read_settings(state->settings_path), s);
}

TEST_F(HostCommands, UnusableServerTextsChangeNothing) {
  *state->status.lock() = HostStatus{true, false, std::nullopt};
  const Settings before = *state->settings.lock();
  const core::HostConfig config_before = host->config_snapshot();
  // A blank inside the address is refused, be it a space, a tab, a no-break space or a line
  // separator. Texts made only of blanks are empty once trimmed and get the same error.
  for (const char* server : {"10.0.0.2 x", "10.0.0.2\tx", "10.0.0.2\xC2\xA0x", "10.0.0.2\xE2\x80\xA8x", "", "   ",
                             "\xC2\xA0"}) {
    auto result = save(settings_input(server));
    ASSERT_FALSE(result) << server;
    EXPECT_EQ(result.error(), "Escribe una dirección de servidor válida");
  }
  EXPECT_EQ(*state->settings.lock(), before);
  EXPECT_EQ(host->config_snapshot(), config_before);
  EXPECT_TRUE(state->status.lock()->online);
  // No wake-up may be pending, since a refused address must not make the host drop and rebuild its
  // server link.
  EXPECT_FALSE(host->server_link_wakeup().try_take());
  EXPECT_FALSE(std::filesystem::exists(state->settings_path));
}

TEST_F(HostCommands, OnlyARealChangeOfServerOrKeyWakesTheLink) {
  struct Case {
    const char* server;
    const char* key;
    bool wakes;
  };
  // The rows depend on their order, as each is compared with what the previous one saved. The
  // third changes the key and wakes the link; the fourth repeats it and does not. The first two
  // differ from the fixture's values only in blanks, so trimming must come before the comparison.
  const Case cases[] = {
      {"10.0.0.1:21300", "  clave\t", false},
      {" 10.0.0.1:21300 ", "clave", false},
      {"10.0.0.1:21300", "clave2", true},
      {"10.0.0.1:21300", "clave2", false},
      {"10.0.0.9:21300", "clave2", true},
      {"10.0.0.9:21300", "", true},
  };
  for (const auto& c : cases) {
    // The status goes back to online before each row, so a save without a real change must leave
    // it alone and a waking one must turn it to connecting.
    const HostStatus online{true, false, std::nullopt};
    *state->status.lock() = online;
    auto result = save(settings_input(c.server, c.key));
    ASSERT_TRUE(result) << result.error();
    const HostStatus connecting{false, true, std::nullopt};
    EXPECT_EQ(*state->status.lock(), c.wakes ? connecting : online) << c.server << " " << c.key;
    EXPECT_EQ((*result)["status"]["connecting"], c.wakes);
    // try_take also clears the signal, so a wake-up from one row cannot be mistaken for the next
    // row's.
    EXPECT_EQ(host->server_link_wakeup().try_take(), c.wakes) << c.server << " " << c.key;
  }
  // After the last row the host holds no access key at all, which is different from holding an
  // empty one.
  EXPECT_EQ(host->config_snapshot().access_key, std::nullopt);
}

TEST_F(HostCommands, DownloadFolderKeepsItsSpacesAndBlankMeansNone) {
  const auto custom = (folder.path() / " mis archivos ").string();
  struct Case {
    json given;
    std::optional<std::filesystem::path> stored;
  };
  const Case cases[] = {{custom, std::filesystem::path(custom)}, {"   ", std::nullopt}, {nullptr, std::nullopt}};
  // The folder the host started with, from settings without a folder of their own.
  const auto default_folder = host->config_snapshot().download_dir;
  for (const auto& c : cases) {
    ASSERT_TRUE(save(settings_input("10.0.0.1:21300", "clave", c.given)));
    const Settings s = *state->settings.lock();
    EXPECT_EQ(s.download_dir, c.stored) << c.given;
    EXPECT_EQ(host->config_snapshot().download_dir, c.stored ? *c.stored / "TERVALO Remote" : default_folder)
        << c.given;
  }
  auto input = settings_input("10.0.0.1:21300");
  input.erase("download_dir");
  ASSERT_TRUE(save(input));
  EXPECT_EQ(state->settings.lock()->download_dir, std::nullopt);
}

TEST_F(HostCommands, AutostartGoesThroughTheShellAndAFailureIsOnlyAWarning) {
  ::tervalo::testing::LogCapture log(app_log(), "%l %v");
  ASSERT_TRUE(save(settings_input("10.0.0.1:21300", "clave", nullptr, true)));
  // From here the shell refuses, yet the save must succeed and keep the requested value; the
  // refusal shows only in the log.
  ui.refuse_autostart = true;
  auto result = save(settings_input("10.0.0.1:21300", "clave", nullptr, false));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["settings"]["autostart"], false);
  // The second entry shows that the shell was asked again, so the warning comes from a real
  // attempt to turn autostart off.
  EXPECT_EQ(ui.autostart, (std::vector<bool>{true, false}));
  EXPECT_TRUE(log.line_starting("warning inicio automático: sin permiso"));
}

TEST_F(HostCommands, AFailedWriteIsTheCommandsError) {
  break_settings_file();
  ::tervalo::testing::LogCapture log(app_log(), "%l %v");
  // Gives forget_recent an entry to remove, so its change in memory can be checked after the write
  // fails.
  state->settings.lock()->recent = {{111111111, "a", 1}};
  const std::pair<const char*, json> calls[] = {
      {"save_settings", {{"input", settings_input("10.0.0.3:21300")}}},
      {"set_permanent_password", {{"password", nullptr}}},
      {"forget_recent", {{"id", 111111111}}},
  };
  for (const auto& [command, args] : calls) {
    auto result = invoke(command, args);
    ASSERT_FALSE(result) << command;
    EXPECT_TRUE(result.error().starts_with("no se pudieron guardar los ajustes: ")) << result.error();
  }
  // The change stays in memory for the next write.
  EXPECT_EQ(state->settings.lock()->server, "10.0.0.3:21300");
  EXPECT_TRUE(state->settings.lock()->recent.empty());
  EXPECT_TRUE(log.line_starting("warning no se pudieron guardar los ajustes: "));
}

TEST_F(HostCommands, PermanentPasswordCountsCharactersNotBytes) {
  // The verifier is derived from the password and the device's own ID, so the expected value needs
  // the ID of this host's key.
  const std::uint64_t own_id = proto::device_id(host->identity().public_key);
  struct Case {
    const char* password;
    bool accepted;
  };
  // "áéíóúñç" has 7 characters but 14 bytes, so a byte count would wrongly let it through; the
  // next one has exactly 8 characters. Eight spaces pass because the password is not trimmed.
  const Case cases[] = {{"1234567", false},  {"", false},  {"áéíóúñç", false},
                        {"áéíóúñçü", true}, {"        ", true}};
  for (const auto& c : cases) {
    // Clears what an earlier row may have stored, so an empty secret after a refusal really comes
    // from that refusal.
    state->settings.lock()->permanent_secret.reset();
    auto result = invoke("set_permanent_password", {{"password", c.password}});
    if (!c.accepted) {
      ASSERT_FALSE(result) << c.password;
      EXPECT_EQ(result.error(), "La contraseña fija debe tener al menos 8 caracteres");
      EXPECT_EQ(state->settings.lock()->permanent_secret, std::nullopt);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    const std::string verifier = proto::permanent_verifier(c.password, own_id);
    EXPECT_EQ((*result)["settings"]["has_permanent"], true);
    // The window learns only that a permanent password exists; the verifier itself must not appear
    // anywhere in the reply.
    EXPECT_EQ(result->dump().find(verifier), std::string::npos);
    EXPECT_EQ(host->config_snapshot().permanent_verifier, verifier);
    EXPECT_EQ(state->settings.lock()->permanent_secret, verifier);
    EXPECT_EQ(read_settings(state->settings_path).permanent_secret, verifier);
  }
  // Null removes the password from the host and the file, while an empty text is refused as too
  // short.
  auto removed = invoke("set_permanent_password", {{"password", nullptr}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["settings"]["has_permanent"], false);
  EXPECT_EQ(host->config_snapshot().permanent_verifier, std::nullopt);
  EXPECT_EQ(read_settings(state->settings_path).permanent_secret, std::nullopt);
}

TEST_F(HostCommands, AnApprovalIsAnsweredOnce) {
  auto [tx, rx] = rt::oneshot<bool>();
  auto [gone_tx, gone_rx] = rt::oneshot<bool>();
  state->pending_approvals.lock()->emplace(4, std::move(tx));
  state->pending_approvals.lock()->emplace(5, std::move(gone_tx));
  // With the receiver closed the answer cannot be delivered, so the command returns false although
  // session 5 is still registered.
  gone_rx.close();  // that session stopped waiting
  EXPECT_EQ(invoke("answer_approval", {{"session", 4}, {"accept", true}}), json(true));
  EXPECT_EQ(rx.try_recv(), true);
  // The first answer took the entry out, so a repeated click finds nothing to answer.
  EXPECT_EQ(invoke("answer_approval", {{"session", 4}, {"accept", true}}), json(false));
  EXPECT_EQ(invoke("answer_approval", {{"session", 5}, {"accept", true}}), json(false));
  EXPECT_EQ(invoke("answer_approval", {{"session", 6}, {"accept", false}}), json(false));
  // The entry for session 5 is gone as well, so a failed delivery also uses it up.
  EXPECT_TRUE(state->pending_approvals.lock()->empty());
}

TEST_F(HostCommands, ChatAndDisconnectReachTheSession) {
  FakeHostSession session(*host, 3, folder.path(), runtime.executor());
  // The text is blank once trimmed, no-break space included, so it is refused even though session
  // 3 exists.
  EXPECT_EQ(invoke("host_chat", {{"session", 3}, {"text", " \xC2\xA0 "}}), json(false));
  EXPECT_EQ(invoke("host_chat", {{"session", 9}, {"text", "hola"}}), json(false));
  EXPECT_EQ(invoke("host_chat", {{"session", 3}, {"text", "  hola\n"}}), json(true));
  EXPECT_EQ(session.next_message(), proto::SessionMsg(proto::session::Chat{"hola"}));  // the blank one sent nothing
  EXPECT_EQ(invoke("host_disconnect", {{"session", 9}}), json(false));
  EXPECT_EQ(invoke("host_disconnect", {{"session", 3}}), json(true));
  auto bye = session.next_message();
  ASSERT_TRUE(bye);
  EXPECT_TRUE(std::holds_alternative<proto::session::Bye>(*bye));
}

TEST_F(HostCommands, OnlyAFileChosenInThisWindowsDialogIsSent) {
  FakeHostSession session(*host, 3, folder.path(), runtime.executor());
  const auto file = folder.path() / "informe.txt";
  std::ofstream(file) << "datos";
  // A choice is stored with the label of the window that made it, so this one, made in another
  // window, does not let the main window send the file.
  ui.chosen.insert({"otra", file.string()});
  // The first path was chosen only in the other window and the second in none; both get the same
  // error.
  for (const auto& path : {file.string(), (folder.path() / "settings.json").string()}) {
    auto refused = invoke("host_send_file", {{"session", 3}, {"path", path}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Elige el archivo en el diálogo");
  }
  EXPECT_FALSE(session.next_message(std::chrono::milliseconds(200)));

  ui.chosen.insert({"main", file.string()});
  // An unknown session gives null, not an error, and leaves the choice in place, since the next
  // call sends the same path.
  EXPECT_EQ(invoke("host_send_file", {{"session", 9}, {"path", file.string()}}), json(nullptr));
  auto id = invoke("host_send_file", {{"session", 3}, {"path", file.string()}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->is_number_unsigned());
  // Transfer IDs given out on the host side are odd.
  EXPECT_EQ(id->get<std::uint32_t>() % 2, 1u);
  auto offer = session.next_message();
  ASSERT_TRUE(offer);
  ASSERT_TRUE(std::holds_alternative<proto::session::FileOffer>(*offer));
  // The offer carries the bare file name, without the folder it lies in.
  EXPECT_EQ(std::get<proto::session::FileOffer>(*offer).name, "informe.txt");
}

TEST_F(HostCommands, ForgetRecentKeepsTheOthersInOrderAndAlwaysWrites) {
  state->settings.lock()->recent = {{111111111, "a", 1}, {222222222, "b", 2}, {333333333, "c", 3}};
  auto result = invoke("forget_recent", {{"id", 222222222}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["recent"].size(), 2u);
  const std::vector<Recent> kept{{111111111, "a", 1}, {333333333, "c", 3}};
  EXPECT_EQ(read_settings(state->settings_path).recent, kept);

  // With the file deleted, forgetting an ID that is not in the list must still write it again,
  // entries intact.
  std::filesystem::remove(state->settings_path);
  ASSERT_TRUE(invoke("forget_recent", {{"id", 999999999}}));
  EXPECT_EQ(read_settings(state->settings_path).recent, kept);
  // Looks at the raw text too, so the check does not rest on read_settings alone.
  EXPECT_NE(file_text(state->settings_path).find("333333333"), std::string::npos);
}

}  // namespace
}  // namespace tervalo::app::testing
