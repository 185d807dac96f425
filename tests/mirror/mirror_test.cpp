/*
 * Writes memories and skills through a Mirror into a temporary folder and reads them back,
 * checking content, permissions and leftovers. It also checks that a write that cannot be done is
 * reported as a failure.
 */
#include "mirror/mirror.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/uuid.h"
#include "support/files.h"

using namespace kelvra;
namespace sfs = std::filesystem;

namespace {
struct Dir {
  // The path is initialised before the constructor body creates it; the UUID keeps parallel runs
  // apart.
  sfs::path path = sfs::temp_directory_path() / ("kelvra-mirror-" + NewUUID());
  Dir() { sfs::create_directories(path); }
  ~Dir() { sfs::remove_all(path); }
};
mode_t Mode(const sfs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
}  // namespace

TEST(Mirror, WritesMemoryAndSkillsByteForByte) {
  Dir d;
  mirror::Mirror m(d.path.string());
  // The length is explicit because the text contains a NUL, where a plain C string would end. The
  // 20 bytes count ó as two and include the literal's closing NUL.
  const std::string bytes("# Memória\r\n\0\xff\xfe end", 20);
  ASSERT_TRUE(m.WriteMemory("site", bytes));
  const auto memory = d.path / "projects" / "site" / "memory.md";
  EXPECT_EQ(ReadWholeFile(memory), bytes);
  EXPECT_EQ(Mode(memory), 0644u);
  EXPECT_EQ(Mode(d.path / "projects" / "site"), 0755u);

  ASSERT_TRUE(m.WriteMemory("site", "short"));  // overwritten, not appended
  EXPECT_EQ(ReadWholeFile(memory), "short");

  ASSERT_TRUE(m.WriteSkill("site", "deploy-2", "steps"));
  EXPECT_EQ(ReadWholeFile(d.path / "projects" / "site" / "skills" / "deploy-2.md"), "steps");
  ASSERT_TRUE(m.WriteSkill("other", "deploy-2", ""));
  EXPECT_EQ(ReadWholeFile(d.path / "projects" / "other" / "skills" / "deploy-2.md"), "");
  size_t files = 0;
  for (auto& e : sfs::recursive_directory_iterator(d.path)) files += e.is_regular_file();
  // The three are one memory and two skills with the same slug in different projects.
  EXPECT_EQ(files, 3u);  // no temporary file left behind
}

TEST(Mirror, ReportsWhatItCouldNotWrite) {
  Dir d;
  // A regular file in this place stops the folder from being created, so both writes must fail.
  std::ofstream(d.path / "projects") << "a file where the folder should be";
  mirror::Mirror m(d.path.string());
  EXPECT_FALSE(m.WriteMemory("site", "x"));
  EXPECT_FALSE(m.WriteSkill("site", "s", "x"));
}
