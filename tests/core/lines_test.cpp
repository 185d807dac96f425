// The growing line reader, RFC 3339 times and the lexical tree walk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/line_reader.h"
#include "core/rfc3339.h"
#include "core/uuid.h"
#include "core/walk.h"

using namespace kelvra;
namespace sfs = std::filesystem;

namespace {
std::vector<std::string> AllLines(LineReader& r) {
  std::vector<std::string> out;
  std::string_view line;
  while (r.Next(line)) out.emplace_back(line);
  return out;
}
}  // namespace

TEST(LineReader, SplitsGrowsAndStopsAtTheCap) {
  LineReader r(4, 64);
  r.OpenText("a\r\nbb\n\nlonger than four\nlast");
  EXPECT_EQ(AllLines(r), (std::vector<std::string>{"a", "bb", "", "longer than four", "last"}));
  EXPECT_TRUE(r.Err());
  EXPECT_EQ(r.BufferSize(), 32u);  // grew by doubling to hold the longest line

  const std::string long_text = "short\n" + std::string(100, 'x') + "\nnever reached\n";
  r.OpenText(long_text);
  EXPECT_EQ(AllLines(r), std::vector<std::string>{"short"});
  ASSERT_FALSE(r.Err());
  EXPECT_EQ(r.Err().error().Text(), LineReader::kTooLongText);

  // A last line without its line feed is read when it fits.
  const std::string last_line(63, 'y');
  r.OpenText(last_line);
  EXPECT_EQ(AllLines(r), std::vector<std::string>{std::string(63, 'y')});

  auto path = (sfs::temp_directory_path() / ("kelvra-lines-" + NewUUID())).string();
  {
    std::ofstream out(path);
    for (int i = 0; i < 1000; ++i) out << "line " << i << "\n";
  }
  LineReader big(16, 1 << 20);
  ASSERT_TRUE(big.Open(path));
  auto lines = AllLines(big);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines[999], "line 999");
  EXPECT_EQ(big.BufferSize(), 16u);  // file reads reuse the small buffer
  sfs::remove(path);
  EXPECT_FALSE(big.Open(path));

  // A FIFO (no writer) or a folder is refused at once instead of read.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(big.Open(path));
  sfs::remove(path);
  EXPECT_FALSE(big.Open(sfs::temp_directory_path().string()));

  // A link, even to a readable file of lines, is not followed.
  const std::string target = path + "-target";
  std::ofstream(target) << "secret\n";
  sfs::create_symlink(target, path);
  auto linked = big.Open(path);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Text(), "link simbólico não é seguido: " + path);
  sfs::remove(path);
  sfs::remove(target);
}

TEST(RFC3339, ParsesToMilliseconds) {
  const std::pair<const char*, int64_t> ok[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-15T02:20:41.202Z", 1797301241202},
      {"2026-12-15T02:20:41.2029999Z", 1797301241202},
      {"2026-12-15T04:20:41.5+02:00", 1797301241500},
      {"2026-12-14T23:20:41-03:00", 1797301241000},
      {"2024-02-29T00:00:00Z", 1709164800000},
  };
  for (auto [in, want] : ok) {
    auto got = ParseRFC3339Ms(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want) << in;
  }
  for (const char* bad : {"", "2026-12-15", "2026-12-15T02:20:41", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                          "2026-12-15 02:20:41Z", "2026-12-15T02:20:41.Z", "2026-12-15T02:20:41Zjunk", "not a time"})
    EXPECT_FALSE(ParseRFC3339Ms(bad)) << bad;
}

TEST(Walk, LexicalOrderMissingRootAndSymlinks) {
  auto root = sfs::temp_directory_path() / ("kelvra-walk-" + NewUUID());
  auto outside = sfs::temp_directory_path() / ("kelvra-walk-outside-" + NewUUID());
  for (auto d : {"b", "a/z", "a/c"}) sfs::create_directories(root / d);
  for (auto f : {"b/1", "a/z/2", "a/c/3", "a/0", "top"}) std::ofstream(root / f) << "x";
  sfs::create_directories(outside);
  std::ofstream(outside / "secret.jsonl") << "x";
  // Links below the root, to places inside and outside it, and a FIFO: none
  // is handed over and no linked folder is entered.
  sfs::create_directory_symlink(root / "a", root / "link");
  sfs::create_directory_symlink(outside, root / "b/out");
  sfs::create_symlink(outside / "secret.jsonl", root / "b/secret.jsonl");
  sfs::create_symlink(root / "top", root / "b/top.jsonl");
  ASSERT_EQ(::mkfifo((root / "a/fifo.jsonl").c_str(), 0600), 0);
  std::vector<std::string> seen;
  ASSERT_TRUE(WalkFiles(root.string(), [&](const std::string& p, const struct stat& st) {
    EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
    seen.push_back(p.substr(root.string().size() + 1));
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a/0", "a/c/3", "a/z/2", "b/1", "top"}));
  // The root itself may be a link: the store kept elsewhere on purpose.
  auto root_link = outside / "root-link";
  sfs::create_directory_symlink(root, root_link);
  size_t through_link = 0;
  ASSERT_TRUE(WalkFiles(root_link.string(), [&](auto&, auto&) { ++through_link; }));
  EXPECT_EQ(through_link, seen.size());
  EXPECT_TRUE(WalkFiles((root / "missing").string(), [&](auto&, auto&) { FAIL(); }));
  sfs::remove_all(root);
  sfs::remove_all(outside);
}
