/*
 * Checks the folder of links that stands for a project: how links are named, and how repeated
 * syncs bring them in line with a changing list of folders. Each sync works on what the previous
 * one left on disk, so the steps of the second test depend on their order.
 */
#include "workspace/workspace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

using namespace kelvra::workspace;
namespace sfs = std::filesystem;

namespace {
std::map<std::string, std::string> Links(const std::string& ws) {
  std::map<std::string, std::string> out;
  // Plain files are passed over, so "notes" does not show up in the comparisons.
  for (auto& e : sfs::directory_iterator(ws))
    if (e.is_symlink()) out[e.path().filename()] = sfs::read_symlink(e.path()).string();
  return out;
}
}  // namespace

TEST(Workspace, LinkNamesNumberRepeats) {
  // A closing slash is dropped from both the name and the target.
  auto n = LinkNames({"/w/app", "/x/app", "/y/app", "/z/api/"});
  std::vector<std::pair<std::string, std::string>> want = {
      {"app", "/w/app"}, {"app-2", "/x/app"}, {"app-3", "/y/app"}, {"api", "/z/api/"}};
  EXPECT_EQ(n, want);
}

TEST(Workspace, SyncKeepsLinksInStepWithTheProject) {
  TempDir dir;
  Manager m(dir.path.string());
  auto ws = m.SyncProject("loja", {"/w/app", "/x/app", "/srv/api"});
  ASSERT_TRUE(ws) << ws.error().Text();
  EXPECT_EQ(*ws, (dir.path / "workspaces" / "loja").string());
  EXPECT_EQ(Links(*ws),
            (std::map<std::string, std::string>{{"app", "/w/app"}, {"app-2", "/x/app"}, {"api", "/srv/api"}}));

  std::ofstream(sfs::path(*ws) / "notes") << "mine";
  // A directory dropped, one target changed: stale link removed, changed one replaced, the file left alone.
  ASSERT_TRUE(m.SyncProject("loja", {"/w/app", "/new/api"}));
  EXPECT_EQ(Links(*ws), (std::map<std::string, std::string>{{"app", "/w/app"}, {"api", "/new/api"}}));
  EXPECT_TRUE(sfs::is_regular_file(sfs::path(*ws) / "notes"));

  // This folder would need a link called "notes", the name of the file written above. The sync
  // fails and does not replace it.
  auto clash = m.SyncProject("loja", {"/docs/notes"});
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().Text().find("symlink /docs/notes " + *ws + "/notes: file exists"), std::string::npos)
      << clash.error().Text();

  // An empty list clears the links but keeps the workspace and the user's file.
  ASSERT_TRUE(m.SyncProject("loja", {}));
  EXPECT_TRUE(Links(*ws).empty());
  EXPECT_TRUE(sfs::is_regular_file(sfs::path(*ws) / "notes"));
  EXPECT_EQ(*m.EnsureWorkspace("loja"), *ws);
}
