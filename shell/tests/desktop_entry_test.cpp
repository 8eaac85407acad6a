#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "private_environment.hpp"
#include "tervalo/testing/fresh_process.hpp"
#include "tervalo/shell/autostart.hpp"
#include "tervalo/shell/deep_link_registration.hpp"
#include "tervalo/shell/desktop_entry.hpp"

namespace tervalo::shell {
namespace {

// A file that cannot be opened reads as empty text, so a comparison with expected content fails
// instead of throwing.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the text is flushed and the file closed when this statement
  // ends, and a reader on the next line sees all of it. Earlier content is replaced.
  std::ofstream(path) << text;
}

// GLib's own reading of the Exec line gives back exactly the arguments that were written.
TEST(DesktopEntry, ExecArgumentsSurviveTheDesktopFileRules) {
  const std::vector<std::string> arguments = {
      "/opt/tervalo/bin/tervalo-remote", "/ruta con espacios/programa", "/a\"b`c$d\\e", "/100%/x", "--minimizado",
      "/tab\there", "/it's"};
  const std::string line = "Exec=" + [&] {
    std::string exec;
    for (const auto& a : arguments) {
      if (!exec.empty()) exec += ' ';
      exec += quote_exec_argument(a);
    }
    return exec;
  }();
  GKeyFile* file = g_key_file_new();
  const std::string text = "[Desktop Entry]\nType=Application\nName=x\n" + line + "\n";
  ASSERT_TRUE(g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  // Field codes are GLib's to expand; "%%" must come back as one "%" once expanded.
  std::string unescaped;
  for (const char* p = exec; *p; ++p) {
    unescaped += *p;
    if (p[0] == '%' && p[1] == '%') ++p;
  }
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) << exec;
  EXPECT_EQ(std::vector<std::string>(argv, argv + argc), arguments);
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(file);
}

TEST(DesktopEntry, RefusesARelativeProgramAndTextThatIsNotUtf8) {
  EXPECT_FALSE(desktop_entry_text({.name = "x", .exec = {"tervalo-remote"}, .exec_field_code = "", .mime_types = {}}));
  // The byte 0xff occurs in no valid UTF-8 text, and the path is absolute, so the encoding is the
  // reason for this refusal.
  EXPECT_FALSE(desktop_entry_text({.name = "x", .exec = {"/opt/\xff/p"}, .exec_field_code = "", .mime_types = {}}));
}

TEST(DeepLinkRegistration, WritesTheHandlerEntryAndTheDefault) {
  testing::PrivateXdg xdg;
  const std::filesystem::path program = "/opt/TERVALO Remote/tervalo-remote";
  const auto entry = register_deep_link_handler(
      {.app_id = "com.tervaloinformatica.remote", .display_name = "TERVALO Remote", .scheme = "tervalo-remote", .program = program});
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, xdg.data() / "applications" / "com.tervaloinformatica.remote.desktop");
  // The space in the program path calls for quotes around it, while %u stays outside them, because
  // the desktop entry rules do not allow a field code inside a quoted argument.
  EXPECT_EQ(read_text(*entry),
            "[Desktop Entry]\nType=Application\nName=TERVALO Remote\n"
            "Exec=\"/opt/TERVALO Remote/tervalo-remote\" %u\nTerminal=false\n"
            "MimeType=x-scheme-handler/tervalo-remote;\n");
  EXPECT_EQ(read_text(xdg.config() / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/tervalo-remote=com.tervaloinformatica.remote.desktop;\n");
  // No temporary file is left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(xdg.data() / "applications"), {}), 1);
}

// The edit works on whole lines. An existing key is rewritten where it first stands and its
// repeats go away; a new key follows the last key of its group, ahead of the blank line before the
// next group; a missing group is appended after a blank line, or without one when the text is
// empty. Comments and other groups come through as they were.
TEST(DeepLinkRegistration, KeepsEveryOtherLineOfMimeappsList) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string set = "x-scheme-handler/tervalo-remote=com.tervaloinformatica.remote.desktop;\n";
  // In the replacement case the first of two matching lines, written with spaces around "=",
  // becomes the normal form, the second disappears, and the "# keep" line between them stays.
  const std::vector<Case> cases = {
      {"empty", "", "[Default Applications]\n" + set},
      {"other groups only", "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n",
       "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + set},
      {"defaults, new key after the group's last key",
       "[Default Applications]\ntext/html=firefox.desktop;\n\n[Added Associations]\nimage/png=eog.desktop;\n",
       "[Default Applications]\ntext/html=firefox.desktop;\n" + set + "\n[Added Associations]\nimage/png=eog.desktop;\n"},
      {"key replaced in place, repeats dropped",
       "[Default Applications]\nx-scheme-handler/tervalo-remote = other.desktop;\n# keep\n"
       "x-scheme-handler/tervalo-remote=again.desktop;\ntext/html=firefox.desktop;\n",
       "[Default Applications]\n" + set + "# keep\ntext/html=firefox.desktop;\n"},
      {"same key in another group untouched",
       "[Added Associations]\nx-scheme-handler/tervalo-remote=other.desktop;\n[Default Applications]\n",
       "[Added Associations]\nx-scheme-handler/tervalo-remote=other.desktop;\n[Default Applications]\n" + set},
      {"last line without newline", "[Default Applications]\ntext/html=firefox.desktop;",
       "[Default Applications]\ntext/html=firefox.desktop;\n" + set},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_default_application(c.before, "x-scheme-handler/tervalo-remote", "com.tervaloinformatica.remote.desktop"),
              c.after)
        << c.name;
  }
}

// GIO reads its folders and handlers once per process.
TEST(DeepLinkRegistration, GioChoosesTheRegisteredHandlerForTheScheme) {
  if (!::tervalo::testing::in_fresh_process()) return;
  testing::PrivateXdg xdg;
  const testing::NoSystemHandlers no_system_handlers(xdg);
  write_text(xdg.config() / "mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop;\n");
  ASSERT_TRUE(register_deep_link_handler({.app_id = "com.tervaloinformatica.remote",
                                          .display_name = "TERVALO Remote",
                                          .scheme = "tervalo-remote",
                                          .program = "/bin/true"}));
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("tervalo-remote");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "com.tervaloinformatica.remote.desktop");
  g_object_unref(handler);
  EXPECT_NE(read_text(xdg.config() / "mimeapps.list").find("text/html=firefox.desktop;"), std::string::npos);
}

TEST(Autostart, EnableDisableAndWhatTheSessionWouldDo) {
  testing::PrivateXdg xdg;
  const Autostart autostart{.app_id = "com.tervaloinformatica.remote",
                            .display_name = "TERVALO Remote",
                            .program = "/usr/bin/tervalo-remote",
                            .arguments = {"--minimizado"}};
  const auto path = xdg.config() / "autostart" / "com.tervaloinformatica.remote.desktop";
  EXPECT_FALSE(is_autostart_enabled(autostart));
  // This runs before the autostart folder exists, so a missing folder must be as harmless as a
  // missing file.
  EXPECT_TRUE(disable_autostart(autostart)) << "nothing to remove is no error";

  ASSERT_TRUE(enable_autostart(autostart));
  EXPECT_TRUE(is_autostart_enabled(autostart));
  EXPECT_EQ(read_text(path),
            "[Desktop Entry]\nType=Application\nName=TERVALO Remote\nExec=/usr/bin/tervalo-remote --minimizado\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  // The second call meets the entry written by the first and must succeed over it.
  ASSERT_TRUE(enable_autostart(autostart)) << "enabling twice";
  EXPECT_TRUE(is_autostart_enabled(autostart));

  ASSERT_TRUE(disable_autostart(autostart));
  // Disabling removes the entry itself and does not merely mark it as off.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(is_autostart_enabled(autostart));

  // Entries the session settings switched off count as off.
  for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    // The entry exists in both rounds, so its presence alone cannot decide the answer:
    // is_autostart_enabled has to read these keys. write_text replaces the file, so the first
    // round's key does not carry over into the second.
    write_text(path, std::string("[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n") + off);
    EXPECT_FALSE(is_autostart_enabled(autostart)) << off;
  }
}

}  // namespace
}  // namespace tervalo::shell
