#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/fs.h"
#include "core/uuid.h"

using namespace kelvra;

TEST(Fs, CleanPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"/", "/"},         {"/a/b/../c", "/a/c"}, {"/../x", "/x"},
      {"a//b/./c/", "a/b/c"}, {"../a", "../a"}, {"/a/b/..", "/a"},     {"a/..", "."},
  };
  for (auto [in, want] : cases) EXPECT_EQ(fs::CleanPath(in), want) << in;
}

TEST(Fs, WithinAndParent) {
  EXPECT_TRUE(fs::IsWithin("/home/u", "/home/u"));
  EXPECT_TRUE(fs::IsWithin("/home/u/x", "/home/u"));
  EXPECT_FALSE(fs::IsWithin("/home/user2", "/home/u"));
  EXPECT_FALSE(fs::IsWithin("/etc", "/home/u"));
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
  EXPECT_EQ(fs::ResolvePath((base / "link").string()), fs::ResolvePath(deep));
  EXPECT_EQ(fs::ResolvePath((base / "missing" / "..").string() + "/x"), fs::ResolvePath(base.string()) + "/x");
  EXPECT_FALSE(fs::ReadFile((base / "nope").string()));
  EXPECT_FALSE(fs::ReadFile(deep));  // a directory
  std::string fifo = (base / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(fs::ReadFile(fifo));  // refused at once, never blocks
  std::filesystem::remove_all(base);
}

TEST(Uuid, Version4Form) {
  std::string u = NewUUID();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  EXPECT_NE(NewUUID(), u);
}
