/*
 * Builds small real folders and checks what list_dir and top_level_entries return for them: order,
 * kind, size, time and the error text. The last test calls dir_entry_order directly, with entries
 * that never touch the disk, to settle the ties and prefixes that a folder listing shows only in
 * passing. Positions matter throughout, since the checks index into the sorted result.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "tervalo/core/dir_listing.hpp"

using namespace tervalo;
using namespace tervalo::core;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Keeps the order of the entries, so one comparison checks both which names are there and how they
// are sorted.
std::vector<std::string> names(const std::vector<proto::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ListDir, FoldersFirstThenLowerCasedNames) {
  TempDir dir;
  std::filesystem::create_directory(dir / "docs2");
  std::filesystem::create_directory(dir / "Docs");
  write_file(dir / "b.txt", "bb");
  write_file(dir / "a.txt", "a");
  write_file(dir / "Ébano", "");
  write_file(dir / "éa", "");
  write_file(dir / "Z", "");
  auto listing = list_dir(dir.path().string());
  ASSERT_TRUE(listing) << listing.error();
  // Folders go first: "docs" is a prefix of "docs2". Among the files "Z" counts as "z", and é
  // starts with a byte above "z" in UTF-8, so both accented names come last. É becomes é, and then
  // "a" before "b" puts "éa" ahead of "Ébano".
  EXPECT_EQ(names(*listing), (std::vector<std::string>{"Docs", "docs2", "a.txt", "b.txt", "Z", "éa", "Ébano"}));
  const auto& b = (*listing)[3];
  EXPECT_FALSE(b.is_dir);
  EXPECT_EQ(b.size, 2u);
  EXPECT_TRUE(b.modified.has_value());
  // A folder reports size 0, whatever the file system says of it.
  EXPECT_EQ((*listing)[0].size, 0u);
}

TEST(ListDir, LinkToAFolderIsListedAsAFileAndOldTimesAreLeftOut) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "enlace");
  write_file(dir / "viejo.txt", "x");
  // utimes() takes the access time first and the modification time second. Both are one day before
  // the epoch, so the modification time is negative.
  timeval times[2] = {{-86400, 0}, {-86400, 0}};  // 1969-12-31
  ASSERT_EQ(::utimes((dir / "viejo.txt").c_str(), times), 0);

  auto listing = list_dir(dir.path().string());
  ASSERT_TRUE(listing);
  ASSERT_EQ(names(*listing), (std::vector<std::string>{"real", "enlace", "viejo.txt"}));
  // Being listed as a file also decides its place: "enlace" would sort before "real" if it counted
  // as a folder.
  EXPECT_FALSE((*listing)[1].is_dir);
  EXPECT_FALSE((*listing)[2].modified.has_value());
}

TEST(ListDir, MissingFolderGivesTheUserText) {
  TempDir dir;
  auto listing = list_dir((dir / "no-existe").string());
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "no se puede abrir la carpeta: No such file or directory");
}

TEST(ListDir, EmptyPathListsRootAndHomeAsWholePaths) {
  TempDir home;
  auto entries = top_level_entries(home.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (proto::DirEntry{"/", true, 0, std::nullopt}));
  EXPECT_EQ(entries[1], (proto::DirEntry{home.path().string(), true, 0, std::nullopt}));
  // Only the root entry remains.
  EXPECT_EQ(top_level_entries(home / "gone").size(), 1u);  // a home that is not there is left out
  EXPECT_FALSE(list_dir("").value().empty());
}

TEST(DirEntryOrder, ComparesLowerCasedBytesWithShorterPrefixFirst) {
  auto file = [](std::string n) { return proto::DirEntry{std::move(n), false, 0, std::nullopt}; };
  auto folder = [](std::string n) { return proto::DirEntry{std::move(n), true, 0, std::nullopt}; };
  EXPECT_TRUE(dir_entry_order(folder("z"), file("a")));
  EXPECT_FALSE(dir_entry_order(file("a"), folder("z")));
  EXPECT_TRUE(dir_entry_order(file("ab"), file("ABC")));
  // Neither name comes before the other, in both directions. Sorting needs this: an order that put
  // equal names before each other would break std::sort.
  EXPECT_FALSE(dir_entry_order(file("ABC"), file("abc")));
  EXPECT_FALSE(dir_entry_order(file("abc"), file("ABC")));  // equal after lower-casing
  EXPECT_TRUE(dir_entry_order(file("ΣΑ"), file("σβ")));     // Greek capitals lower-cased too
}

}  // namespace
