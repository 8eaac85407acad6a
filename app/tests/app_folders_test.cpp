#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "downloads_folder.hpp"
#include "file_checks.hpp"

#include "tervalo/app/app_folders.hpp"
#include "tervalo/testing/scoped_env.hpp"

namespace tervalo::app {
namespace {

namespace fs = std::filesystem;

TEST(AppFolders, UnderConfigHomeAndPrivate) {
  TempFolder root;
  const fs::path config = root.path() / "config";
  const testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
  const fs::path app = config / "com.tervaloinformatica.remote";
  EXPECT_EQ(*app_folder_path(), app);
  EXPECT_FALSE(fs::exists(app));  // the path alone touches nothing
  EXPECT_EQ(*settings_path(), app / "settings.json");
  EXPECT_EQ(*identity_path(), app / "identity.key");
  ASSERT_EQ(*make_log_folder(), app / "logs");
  EXPECT_EQ(mode_of(app), 0700u);
  EXPECT_EQ(mode_of(app / "logs"), 0700u);
  // A folder left open by an earlier run is closed again.
  fs::permissions(app, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(make_app_folder().has_value());
  EXPECT_EQ(mode_of(app), 0700u);
}

TEST(AppFolders, RelativeConfigHomeIsIgnored) {
  const testing::ScopedEnv config_home("XDG_CONFIG_HOME", "relativo");
  const testing::ScopedEnv home("HOME", "/home/ana");
  EXPECT_EQ(*app_folder_path(), fs::path("/home/ana/.config/com.tervaloinformatica.remote"));
}

TEST(AppFolders, FolderThatCannotBeMadeIsAClearError) {
  TempFolder root;
  const fs::path blocker = root.path() / "fichero";
  { std::ofstream(blocker) << "x"; }
  const testing::ScopedEnv config_home("XDG_CONFIG_HOME", blocker.string());
  const auto made = make_log_folder();
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("no se pudo crear la carpeta ")) << made.error();
}

TEST(DownloadsFolder, UserDirsFile) {
  const fs::path home = "/home/ana";
  struct Case {
    const char* text;
    std::optional<fs::path> expected;
  };
  // $HOME is replaced by the given home, leading spaces are allowed and the last matching line
  // wins, so $HOME/a followed by $HOME/b gives /home/ana/b. The home folder itself, a relative
  // path, an unclosed quote and an empty text give no folder.
  const std::vector<Case> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n", home / "Descargas"},
      {"# c\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n  XDG_DOWNLOAD_DIR=\"/datos/bajadas\"\n", fs::path("/datos/bajadas")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relativa\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home / "b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/sin cierre", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(download_dir_from_user_dirs(c.text, home), c.expected) << c.text;
}

}  // namespace
}  // namespace tervalo::app
