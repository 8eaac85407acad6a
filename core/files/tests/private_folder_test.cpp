#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "temp_dir.hpp"
#include "tervalo/core/private_folder.hpp"
#include "tervalo/testing/scoped_env.hpp"

using namespace tervalo::core;
using test_support::TempDir;

namespace {

// Looks at the entry itself and not at what a link points to. If lstat() fails, the zeroed struct
// gives 0, which matches no expected mode.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(BatchFolder, PrivateAndUniquePerBatch) {
  TempDir base;
  auto root = base / "tervalo-portapapeles";
  auto a = make_batch_folder(root, 7);
  // The same number again must still give a new folder: the two names share the "7-" and differ
  // after it.
  auto b = make_batch_folder(root, 7);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), root);
  EXPECT_TRUE(a->filename().string().starts_with("7-"));
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(*a), 0700u);
}

TEST(BatchFolder, RootOpenToOthersIsClosedAndALinkIsRefused) {
  TempDir base;
  auto root = base / "abierta";
  std::filesystem::create_directory(root);
  ::chmod(root.c_str(), 0777);
  // An existing folder that is too open is tightened, not refused.
  ASSERT_TRUE(ensure_private_folder(root));
  EXPECT_EQ(mode_of(root), 0700u);

  auto link = base / "enlace";
  std::filesystem::create_directory_symlink(root, link);
  // The target is already private at this point, so the refusal comes from the link itself.
  EXPECT_FALSE(ensure_private_folder(link));
  EXPECT_FALSE(make_batch_folder(link, 1));
}

TEST(BatchFolder, AFolderAboveThatAnotherUserControlsIsRefused) {
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;
  };
  for (const Case& c : {Case{"de-otro", 0755, true}, Case{"escribible-por-todos", 0777, false},
                        Case{"escribible-con-sticky", 01777, false}}) {
    TempDir base;
    const auto above = base / "arriba";
    // The mode is set in a separate step because the umask would take bits away from the mode
    // given at creation.
    std::filesystem::create_directory(above);
    ::chmod(above.c_str(), c.mode);
    if (c.other_owner && ::chown(above.c_str(), kNobody, kNobody) != 0) GTEST_SKIP() << "chown needs root";
    // Others may write in a sticky folder but cannot rename or remove entries they do not own, so
    // only that case is accepted.
    const bool sticky = (c.mode & S_ISVTX) != 0;
    EXPECT_EQ(ensure_private_folder(above / "privada").has_value(), sticky) << c.name;
    // Here "nueva" does not exist yet, so the check has to reach past it to the folder that does.
    EXPECT_EQ(ensure_private_folder(above / "nueva" / "privada").has_value(), sticky) << c.name;
  }
}

TEST(BatchFolder, ALinkOfAnotherUserOnTheWayIsRefused) {
  TempDir base;
  const auto real = base / "real";
  std::filesystem::create_directory(real);
  const auto link = base / "enlace";
  std::filesystem::create_directory_symlink(real, link);
  // A link of the test's own user is accepted on the way, so the refusal below can only come from
  // the change of owner. lchown() changes the link and leaves its target alone.
  ASSERT_TRUE(ensure_private_folder(link / "privada"));
  if (::lchown(link.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "lchown needs root";
  EXPECT_FALSE(ensure_private_folder(link / "privada"));
}

TEST(BatchFolder, DefaultRootPrefersTheRuntimeFolder) {
  const tervalo::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
  const tervalo::testing::ScopedEnv cache("XDG_CACHE_HOME", "/cache-de-prueba");
  EXPECT_EQ(default_batch_root(), std::filesystem::path("/run/user/4242/tervalo-portapapeles"));
  runtime.set(std::nullopt);
  EXPECT_EQ(default_batch_root(), std::filesystem::path("/cache-de-prueba/tervalo-portapapeles"));
}

}  // namespace
