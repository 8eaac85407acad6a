#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

#include "file_checks.hpp"
#include "settings_file.hpp"

#include "tervalo/app/app_log.hpp"
#include "tervalo/app/app_state.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::app {
namespace {

namespace fs = std::filesystem;

// Binary mode rules out newline translation, so comparisons are byte for byte. A missing file
// gives an empty string, not an error, and then fails the comparison.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SettingsText, EmptyRecentListIsWrittenOnTheKeyLine) {
  Settings s;
  s.server = "10.0.0.1:21300";
  s.access_key = "";
  // Unset optionals are written as null rather than dropped, and no newline follows the closing
  // brace.
  EXPECT_EQ(*settings_text(s),
            "{\n"
            "  \"server\": \"10.0.0.1:21300\",\n"
            "  \"access_key\": \"\",\n"
            "  \"permanent_secret\": null,\n"
            "  \"allow_approval\": true,\n"
            "  \"allow_input\": true,\n"
            "  \"allow_clipboard\": true,\n"
            "  \"allow_files\": true,\n"
            "  \"download_dir\": null,\n"
            "  \"autostart\": false,\n"
            "  \"quality\": \"equilibrada\",\n"
            "  \"recent\": []\n"
            "}");
}

TEST(SettingsText, EntriesEscapesAndUnescapedUtf8) {
  Settings s;
  s.server = "srv";
  s.access_key = " clave ";
  s.permanent_secret = std::string(64, 'a');
  s.allow.input = false;
  s.download_dir = "/home/ana/Descargas \"nuevas\"\\x";
  s.autostart = true;
  s.quality = "calidad";
  s.recent = {{123456789, "equipo-ñ\t\x01", -5}, {100000000, "", 1700000000}};
  EXPECT_EQ(*settings_text(s),
            "{\n"
            "  \"server\": \"srv\",\n"
            "  \"access_key\": \" clave \",\n"
            "  \"permanent_secret\": \"" + std::string(64, 'a') + "\",\n"
            "  \"allow_approval\": true,\n"
            "  \"allow_input\": false,\n"
            "  \"allow_clipboard\": true,\n"
            "  \"allow_files\": true,\n"
            "  \"download_dir\": \"/home/ana/Descargas \\\"nuevas\\\"\\\\x\",\n"
            "  \"autostart\": true,\n"
            "  \"quality\": \"calidad\",\n"
            "  \"recent\": [\n"
            "    {\n"
            "      \"id\": 123456789,\n"
            "      \"name\": \"equipo-ñ\\t\\u0001\",\n"
            "      \"last\": -5\n"
            "    },\n"
            "    {\n"
            "      \"id\": 100000000,\n"
            "      \"name\": \"\",\n"
            "      \"last\": 1700000000\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse_settings(*settings_text(s)), s);
}

TEST(SettingsText, FolderNameThatIsNotUtf8IsAnError) {
  Settings s;
  // The byte 0xff cannot occur in UTF-8, so the path has no faithful JSON form. The failure comes
  // back as an empty result, not as an altered name.
  s.download_dir = fs::path("/tmp/\xff");
  EXPECT_FALSE(settings_text(s).has_value());
}

TEST(RememberRecent, MovesToFrontReplacesAndCaps) {
  Settings s;
  // Pushed directly, past remember_recent, to get one entry more than the cap. Remembering 3 then
  // leaves 3, 1, 2, 4, 5, 6, 7, 8: the old 3 is gone and 9 falls off the end.
  for (std::uint64_t id = 1; id <= 9; ++id) s.recent.push_back({id, "n", 1});
  remember_recent(s, 3, "nuevo", 99);
  ASSERT_EQ(s.recent.size(), 8u);  // nine as read, eight after the next remember
  EXPECT_EQ(s.recent[0], (Recent{3, "nuevo", 99}));
  EXPECT_EQ(s.recent[1].id, 1u);
  EXPECT_EQ(s.recent[2].id, 2u);
  EXPECT_EQ(s.recent[3].id, 4u);
  EXPECT_EQ(s.recent[7].id, 8u);

  Settings short_list;
  short_list.recent = {{1, "a", 1}, {2, "b", 2}, {3, "c", 3}};
  // Entries are matched by id: the name differs, yet the old 3 is replaced and the list stays at
  // three.
  remember_recent(short_list, 3, "c2", 4);
  EXPECT_EQ(short_list.recent, (std::vector<Recent>{{3, "c2", 4}, {1, "a", 1}, {2, "b", 2}}));
}

TEST(EffectiveDownloadDir, CustomFolderAsGivenElseDownloads) {
  Settings s;
  s.download_dir = "";
  EXPECT_EQ(effective_download_dir(s), fs::path("TERVALO Remote"));
  // A relative folder stays relative; nothing resolves it against the working directory.
  s.download_dir = "rel/x";
  EXPECT_EQ(effective_download_dir(s), fs::path("rel/x/TERVALO Remote"));
  // With no folder set the parent depends on the machine, so only the last part and absoluteness
  // are checked.
  s.download_dir.reset();
  const fs::path dir = effective_download_dir(s);
  EXPECT_EQ(dir.filename(), "TERVALO Remote");
  EXPECT_TRUE(dir.is_absolute()) << dir;
}

TEST(WriteSettingsFile, CreatesPrivateFolderAndFileAndReadsBack) {
  TempFolder root;
  const fs::path path = root.path() / "a" / "com.tervaloinformatica.remote" / "settings.json";
  Settings s;
  s.permanent_secret = std::string(64, 'b');
  ASSERT_TRUE(write_settings_file(path, s).has_value());
  // The file holds the permanent secret, so neither it nor its folder may be open to other users.
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_settings(path), s);
  EXPECT_EQ(file_text(path), *settings_text(s));
  // Only the file itself is left: no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(WriteSettingsFile, FailureIsReturnedAndKeepsTheOldFile) {
  TempFolder root;
  // A name so long that the temporary beside it cannot be made, for root too.
  const fs::path path = root.path() / std::string(NAME_MAX - 4, 's');
  Settings old;
  old.quality = "velocidad";
  { std::ofstream(path) << *settings_text(old); }
  Settings changed;
  changed.permanent_secret.reset();
  const auto written = write_settings_file(path, changed);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("no se pudo crear")) << written.error();
  EXPECT_EQ(file_text(path), *settings_text(old));
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

// root stands before state because members are built in declaration order and state takes its path
// from root.
struct PersistFixture : ::testing::Test {
  TempFolder root;
  rt::BlockingPool pool{1};
  AppState state{root.path() / "settings.json", "equipo", nullptr, Settings{}, "abcdefgh"};
  ~PersistFixture() override { pool.stop(); }
};

TEST_F(PersistFixture, FailedWriteIsLoggedAndReturned) {
  // A folder where the file should be: the rename cannot replace it.
  fs::create_directories(state.settings_path / "x");
  // The pattern puts the level before the message, so the search below also checks that it was a
  // warning.
  testing::LogCapture log(app_log(), "%l %v");
  const auto result = persist_settings(state);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(log.line_starting("warning no se pudieron guardar los ajustes: ").has_value());
  // The one entry is the folder standing in the file's place; a temporary left by the failed write
  // would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST_F(PersistFixture, ConcurrentWritesNeverLeaveDefaultsOrAHalfFile) {
  Settings a;
  a.quality = "calidad";
  a.permanent_secret = std::string(64, 'c');
  Settings b = a;
  b.quality = "velocidad";
  b.recent = {{123456789, "remoto", 5}};
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      // Before the first save there is no file, and what a read gives then must not count as bad.
      if (!fs::exists(state.settings_path)) continue;
      const Settings read = read_settings(state.settings_path);
      // Defaults differ from both a and b in quality, and a half-written file would not give
      // either of them whole.
      if (read != a && read != b) ++bad_reads;
    }
  });
  auto writer = [&](const Settings& mine) {
    for (int i = 0; i < 200; ++i) {
      *state.settings.lock() = mine;
      // Memory may already hold the other thread's settings here; saving either is fine, as long
      // as the file is whole.
      ASSERT_TRUE(persist_settings(state).has_value());
    }
  };
  std::thread t1(writer, std::cref(a));
  std::thread t2(writer, std::cref(b));
  t1.join();
  t2.join();
  // Set after both writers have joined, so the reader runs alongside all their saves. Joining the
  // reader next makes the count final.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  // The last write holds what memory holds last.
  EXPECT_EQ(read_settings(state.settings_path), *state.settings.lock());
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tervalo::app
