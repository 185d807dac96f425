// The install token file: made once, private, kept across starts, and made
// anew when what the file holds is no token.
#include "main/install_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

using namespace kelvra;

namespace {
// The structure starts zeroed, so a failed stat yields mode 0 besides the reported failure. The
// mask keeps the nine permission bits and drops the file type.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}
}  // namespace

TEST(InstallToken, MadeOncePrivateAndKept) {
  TempDir dir;
  auto first = main::LoadOrCreateInstallToken(dir.path.string());
  ASSERT_TRUE(first) << first.error().Text();
  // The token is 64 lowercase hexadecimal digits, which is 32 bytes of data.
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ModeOf(dir.File("auth-token")), 0600u);
  EXPECT_EQ(*main::LoadOrCreateInstallToken(dir.path.string()), *first);

  for (const char* junk : {"", "curto", "ZZ"}) {
    // Opening for output empties the file, and the temporary stream closes it before the next load
    // reads it.
    std::ofstream(dir.File("auth-token")) << junk;
    auto fresh = main::LoadOrCreateInstallToken(dir.path.string());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 64u);
    EXPECT_NE(*fresh, *first) << junk;
  }
}

TEST(InstallToken, DataDirectoryMadePrivate) {
  TempDir dir;
  // Both modes start out wider than wanted, so the checks below can pass only if MakeDataPrivate
  // narrows them.
  std::filesystem::permissions(dir.path, std::filesystem::perms(0755));
  std::ofstream(dir.File("kelvra.db")) << "x";
  std::filesystem::permissions(dir.File("kelvra.db"), std::filesystem::perms(0644));
  ASSERT_TRUE(main::MakeDataPrivate(dir.path.string()));
  EXPECT_EQ(ModeOf(dir.path.string()), 0700u);
  EXPECT_EQ(ModeOf(dir.File("kelvra.db")), 0600u);
}
