// Every input the fuzzers were seeded with or once failed on, fed again to
// the same entry function: the properties each entry checks must hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "entries.h"

namespace kelvra::fuzz {
// Test names and messages show the target by its name.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace kelvra::fuzz

namespace {

namespace fs = std::filesystem;

// The repository root, from this file's own path (tests/fuzz_regressions/).
const fs::path kRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Replay : public testing::TestWithParam<kelvra::fuzz::Target> {};

TEST_P(Replay, EverySavedInputKeepsItsProperties) {
  const auto& target = GetParam();
  const fs::path dirs[] = {kRoot / "fuzz" / "corpus" / target.name, kRoot / "tests" / "fuzz_regressions" / target.name};
  ASSERT_TRUE(fs::is_directory(dirs[0])) << dirs[0];
  int replayed = 0;
  for (const auto& dir : dirs) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(target.run(ReadAll(entry.path())), "") << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay,
                         testing::ValuesIn(kelvra::fuzz::Targets().begin(), kelvra::fuzz::Targets().end()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
