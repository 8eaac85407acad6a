#include <gtest/gtest.h>

#include <fstream>

#include "file_checks.hpp"
#include "tervalo/app/settings.hpp"

namespace tervalo::app {
namespace {

// Starts from the defaults, so a case names only the fields its text changes.
Settings with(auto change) {
  Settings s;
  change(s);
  return s;
}

struct ReadCase {
  const char* name;
  std::string text;
  Settings expected;
};

// Every case that is not valid must give the defaults as a whole.
const Settings kDefaults{};

TEST(ReadSettings, TableOfFiles) {
  const std::vector<ReadCase> cases = {
      {"empty file", "", kDefaults},
      {"null", "null", kDefaults},
      {"a number", "7", kDefaults},
      {"trailing comma", R"({"server": "a", "autostart": true,})", kDefaults},
      {"text after the value", R"({"autostart": true} x)", kDefaults},
      {"two values", R"({"autostart": true} {})", kDefaults},
      {"white space around", " \n\t{\"autostart\": true}\n ", with([](Settings& s) { s.autostart = true; })},
      {"only autostart", R"({"autostart": true})", with([](Settings& s) { s.autostart = true; })},
      {"server twice, both valid", R"({"server": "a", "server": "b"})", kDefaults},
      {"a recent entry with a key twice",
       R"({"recent": [{"id": 1, "name": "a", "name": "b", "last": 2}]})", kDefaults},
      {"unknown key kept out",
       R"({"tema": {"a": [1, 2]}, "quality": "velocidad", "allow_files": false})",
       with([](Settings& s) {
         s.quality = "velocidad";
         s.allow.files = false;
       })},
      {"keys differ in case", R"({"Server": "x"})", kDefaults},
      {"wrong type", R"({"allow_input": "no"})", kDefaults},
      {"null where text is required", R"({"server": null})", kDefaults},
      {"null permanent secret and folder", R"({"permanent_secret": null, "download_dir": null})", kDefaults},
      {"permanent secret as stored", R"({"permanent_secret": "no es hex"})",
       with([](Settings& s) { s.permanent_secret = "no es hex"; })},
      {"empty download folder", R"({"download_dir": ""})", with([](Settings& s) { s.download_dir = ""; })},
      {"recent without last", R"({"recent": [{"id": 1, "name": "a"}]})", kDefaults},
      {"recent not a list", R"({"recent": {}})", kDefaults},
      {"recent id at the top of its range",
       R"({"recent": [{"id": 18446744073709551615, "name": "a", "last": -9223372036854775808}]})",
       with([](Settings& s) { s.recent = {{18446744073709551615u, "a", INT64_MIN}}; })},
      {"recent id above its range", R"({"recent": [{"id": 18446744073709551616, "name": "a", "last": 0}]})",
       kDefaults},
      {"negative recent id", R"({"recent": [{"id": -1, "name": "a", "last": 0}]})", kDefaults},
      {"last above its range", R"({"recent": [{"id": 1, "name": "a", "last": 9223372036854775808}]})",
       kDefaults},
      {"fractional last", R"({"recent": [{"id": 1, "name": "a", "last": 1.5}]})", kDefaults},
      {"recent entry as a list", R"({"recent": [[5, "b", 6]]})",
       with([](Settings& s) { s.recent = {{5, "b", 6}}; })},
      {"recent entry list too short", R"({"recent": [[5, "b"]]})", kDefaults},
      {"array form, short", R"(["srv", "clave", "abc"])", with([](Settings& s) {
         s.server = "srv";
         s.access_key = "clave";
         s.permanent_secret = "abc";
       })},
      {"array form, too long", R"(["s","k",null,true,true,true,true,null,false,"q",[],1])", kDefaults},
      {"array form with a wrong type", R"([1])", kDefaults},
      {"nine recent entries kept", R"({"recent": [[1,"a",1],[2,"a",1],[3,"a",1],[4,"a",1],[5,"a",1],[6,"a",1],
                                     [7,"a",1],[8,"a",1],[9,"a",1]]})",
       with([](Settings& s) {
         for (std::uint64_t id = 1; id <= 9; ++id) s.recent.push_back({id, "a", 1});
       })},
      {"text not UTF-8", "{\"server\": \"\xff\"}", kDefaults},
      {"comments are no JSON", "{/* x */ \"autostart\": true}", kDefaults},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text), c.expected) << c.name;
}

TEST(ReadSettings, MissingOrUnreadableFileGivesDefaults) {
  TempFolder dir;
  // Must run before the file is written below, as it covers the missing file.
  EXPECT_EQ(read_settings(dir.path() / "settings.json"), kDefaults);
  EXPECT_EQ(read_settings(dir.path()), kDefaults);  // a folder, not a file
  // The temporary stream closes at the end of this statement, so the text is in the file before it
  // is read.
  std::ofstream(dir.path() / "settings.json") << R"({"quality": "calidad"})";
  EXPECT_EQ(read_settings(dir.path() / "settings.json").quality, "calidad");
}

TEST(ReadSettings, DefaultsComeFromTheBuild) {
  EXPECT_EQ(kDefaults.server, "127.0.0.1");
  EXPECT_EQ(kDefaults.access_key, "");
  EXPECT_EQ(kDefaults.quality, "equilibrada");
  EXPECT_TRUE(kDefaults.allow.approval && kDefaults.allow.input && kDefaults.allow.clipboard && kDefaults.allow.files);
  EXPECT_FALSE(kDefaults.autostart);
  EXPECT_FALSE(kDefaults.permanent_secret || kDefaults.download_dir);
}

}  // namespace
}  // namespace tervalo::app
