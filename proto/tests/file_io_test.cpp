/*
 * Checks that store_new_file creates a file with mode 0600, refuses to replace an existing one,
 * and leaves no temporary file behind. The final move is passed in as a function, so fails_with
 * can imitate file systems that refuse hard links without needing one.
 */
#include "tervalo/proto/file_io.hpp"

#include <gtest/gtest.h>

#include <iterator>

#include "temp_folder.hpp"

namespace tervalo::proto {
namespace {

namespace fs = std::filesystem;

// A move into place that fails as rename_no_replace does where link() fails with `Errno`.
template <int Errno>
std::error_code fails_with(const fs::path&, const fs::path&) {
  return std::error_code(Errno, std::system_category());
}

class StoreNewFile : public testing::TempFolderTest {
 protected:
  std::ptrdiff_t entries() const { return std::distance(fs::directory_iterator(root_), fs::directory_iterator{}); }
};

TEST_F(StoreNewFile, StoresPrivatelyAndNeverReplaces) {
  struct Case {
    const char* name;
    NoReplaceMove move;
  };
  const Case cases[] = {
      {"rename without replacing", rename_no_replace},
      // file systems without hard links
      {"link refused with EPERM", fails_with<EPERM>},
      {"link refused with EOPNOTSUPP", fails_with<EOPNOTSUPP>},
      {"link missing (ENOSYS)", fails_with<ENOSYS>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / "identity.key";
    // The cases share one path, so a file left by the previous case would make the first store
    // fail with EEXIST.
    fs::remove(path);
    const Bytes first{1, 2, 3, 4};
    ASSERT_FALSE(store_new_file(path, first, c.move));
    EXPECT_EQ(read_file(path), first);
    EXPECT_EQ(mode_of(path), 0600U);

    const std::error_code again = store_new_file(path, Bytes{9, 9}, c.move);
    EXPECT_EQ(again.value(), EEXIST);
    EXPECT_EQ(read_file(path), first);
    EXPECT_EQ(entries(), 1);  // nothing left under a temporary name
  }
}

TEST_F(StoreNewFile, OtherFailuresOfTheMoveAreReportedAndLeaveNothing) {
  const fs::path path = root_ / "identity.key";
  // Unlike the three link errors above, EIO must not lead to another way of storing the file; the
  // caller gets the same code back.
  EXPECT_EQ(store_new_file(path, Bytes{1}, fails_with<EIO>).value(), EIO);
  EXPECT_EQ(entries(), 0);
}

}  // namespace
}  // namespace tervalo::proto
