/*
 * Exercises path handling on plain text, then folder creation, writing and reading against real
 * entries in the temp folder. The tests that touch the disk build their tree under a fresh UUID
 * name, so that runs do not meet each other's files, and remove it as their last step. The reading
 * tests set files, folders, links and FIFOs side by side to show which of them are refused and
 * with what text. The form of the UUIDs is checked at the end.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/uuid.h"

using namespace kelvra;

TEST(Fs, CleanPath) {
  // An empty path becomes "." and ".." at the root is dropped, but a leading ".." in a relative
  // path stays, as no earlier part can cancel it.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},        {"/", "/"},        {"/a/b/../c", "/a/c"}, {"/../x", "/x"}, {"a//b/./c/", "a/b/c"},
      {"../a", "../a"}, {"/a/b/..", "/a"}, {"a/..", "."},
  };
  for (auto [in, want] : cases) EXPECT_EQ(fs::CleanPath(in), want) << in;
}

TEST(Fs, WithinAndParent) {
  EXPECT_TRUE(fs::IsWithin("/home/u", "/home/u"));
  EXPECT_TRUE(fs::IsWithin("/home/u/x", "/home/u"));
  // "/home/user2" starts with the characters of "/home/u", so a bare prefix comparison would
  // accept it; the match has to end at a separator.
  EXPECT_FALSE(fs::IsWithin("/home/user2", "/home/u"));
  EXPECT_FALSE(fs::IsWithin("/etc", "/home/u"));
  // The root already ends in a slash: adding another before comparing would look for "//" and miss
  // "/etc".
  EXPECT_TRUE(fs::IsWithin("/etc", "/"));
  EXPECT_EQ(fs::ParentDir("/a/b"), "/a");
  EXPECT_EQ(fs::ParentDir("/a"), "/");
}

TEST(Fs, MakeDirAllWriteReadAndResolve) {
  auto base = std::filesystem::temp_directory_path() / ("kelvra-fs-" + NewUUID());
  std::string deep = (base / "a" / "b").string();
  ASSERT_TRUE(fs::MakeDirAll(deep, 0755));
  ASSERT_TRUE(fs::MakeDirAll(deep, 0755));  // again: nothing to do
  std::string file = deep + "/f.txt";
  ASSERT_TRUE(fs::WriteFileAtomic(file, "olá"));
  EXPECT_EQ(*fs::ReadFile(file), "olá");
  EXPECT_FALSE(fs::MakeDirAll(file + "/x", 0755));  // a file is in the way
  std::filesystem::create_directory_symlink(deep, base / "link");
  // Both sides are resolved because the temp folder may itself be reached through a link.
  EXPECT_EQ(fs::ResolvePath((base / "link").string()), fs::ResolvePath(deep));
  // "missing" does not exist, yet the ".." after it still cancels it, leaving base + "/x".
  EXPECT_EQ(fs::ResolvePath((base / "missing" / "..").string() + "/x"), fs::ResolvePath(base.string()) + "/x");
  EXPECT_FALSE(fs::ReadFile((base / "nope").string()));
  EXPECT_FALSE(fs::ReadFile(deep));  // a directory
  std::string fifo = (base / "fifo").string();
  // This FIFO has no writer, so an ordinary blocking open for reading would hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(fs::ReadFile(fifo));  // refused at once, never blocks
  std::filesystem::remove_all(base);
}

// Files of a store we do not own are read only when they are regular files
// reached without a link, and only up to a cap.
TEST(Fs, ReadRegularFileRefusesLinksOtherFilesAndTheOversized) {
  auto base = std::filesystem::temp_directory_path() / ("kelvra-fs-" + NewUUID());
  std::filesystem::create_directories(base / "store");
  auto outside = (base / "secret").string();
  ASSERT_TRUE(fs::WriteFileAtomic(outside, "MASTER=hunter2"));
  const std::string store = (base / "store").string();
  ASSERT_TRUE(fs::WriteFileAtomic(store + "/ok", "/home/dev/x\n"));
  ASSERT_TRUE(fs::WriteFileAtomic(store + "/exact", std::string(4096, 'a')));
  // One byte past the 4096 cap, while "exact" just meets it: the cap itself is still allowed.
  ASSERT_TRUE(fs::WriteFileAtomic(store + "/over", std::string(4097, 'a')));
  std::filesystem::create_symlink(outside, store + "/link");
  // The target lies inside the store and is readable on its own, which shows that links are
  // refused wherever they point.
  std::filesystem::create_symlink(store + "/ok", store + "/inner-link");
  std::filesystem::create_symlink("/proc/self/environ", store + "/environ");
  ASSERT_EQ(mkfifo((store + "/fifo").c_str(), 0600), 0);
  // A sparse file of 300 MiB: nothing is written to disk, and nothing is read.
  {
    UniqueFd f(::open((store + "/huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(f);
    ASSERT_EQ(::ftruncate(f.Get(), int64_t(300) << 20), 0);
  }
  struct Case {
    const char* name;
    size_t cap;
    std::string want;  // content, or the error's text after "!"
  };
  // "over" reports 4 KiB against a limit of 4 KiB because sizes are rounded down to whole units:
  // 4097 / 1024 gives 4.
  const Case cases[] = {
      {"ok", 4096, "/home/dev/x\n"},
      {"exact", 4096, std::string(4096, 'a')},
      {"over", 4096, "!arquivo grande demais para ler (4 KiB; o limite é 4 KiB): " + store + "/over"},
      {"huge", size_t(256) << 20, "!arquivo grande demais para ler (300 MiB; o limite é 256 MiB): " + store + "/huge"},
      {"link", 4096, "!link simbólico não é seguido: " + store + "/link"},
      {"inner-link", 4096, "!link simbólico não é seguido: " + store + "/inner-link"},
      {"environ", 4096, "!link simbólico não é seguido: " + store + "/environ"},
      {"fifo", 4096, "!não é um arquivo comum: " + store + "/fifo"},
      {"", 4096, "!não é um arquivo comum: " + store},
      {"missing", 4096, "!open " + store + "/missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    // The empty name stands for the store folder itself, without a trailing slash, so that the
    // path in the error text matches.
    const std::string path = *c.name ? store + "/" + c.name : store;
    auto got = fs::ReadRegularFile(path, c.cap);
    if (c.want[0] == '!') {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), c.want.substr(1)) << c.name;
      // Only the size check is ReadRegularFile's own; the rest refuse the open.
      if (c.want.find("grande") == std::string::npos) EXPECT_FALSE(fs::OpenRegular(path)) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
      EXPECT_TRUE(fs::OpenRegular(path)) << c.name;
    }
  }
  EXPECT_EQ(fs::SizeText(12), "12 bytes");
  EXPECT_EQ(fs::SizeText(5 << 10), "5 KiB");
  std::filesystem::remove_all(base);
}

TEST(Uuid, Version4Form) {
  std::string u = NewUUID();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[14], '4');
  // Index 19 opens the fourth group (8+1+4+1+4+1 characters come before it); its top two bits are
  // fixed to 10, which leaves 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  EXPECT_NE(NewUUID(), u);
}
