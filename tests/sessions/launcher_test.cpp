// The one launch path with real pseudo-terminals: project, free and continued
// sessions, the primer size cap, and launches that fail after their record exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sessions/launch_fixture.h"
#include "store/projects.h"
#include "store/sessions.h"

using namespace kelvra;

namespace {

TEST_F(Launch, OneFolderProjectWithALargeMemoryStartsInItsFolderWithACappedPrimer) {
  auto p = store::CreateProject(*st, "Loja", "");
  std::string folder = dir.File("loja");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(store::AddProjectDir(*st, p->ID, folder));
  // 200 KB: as one argument Linux would refuse it (over 128 KiB).
  ASSERT_TRUE(store::SaveMemory(*st, p->ID, std::string(200 * 1024, 'm'), ""));

  // The project holds exactly one folder, so the session runs in that folder itself. A project
  // without folders gets a workspace named after its slug instead, as the continued session below
  // shows.
  auto sess = launcher->Launch({.adapter_id = "shell", .project_id = p->ID});
  ASSERT_TRUE(sess) << sess.error().Text();
  EXPECT_EQ(sess->Status, "active");
  EXPECT_EQ(sess->WorkspaceDir, folder);
  std::string out = OutputWith(sess->ID, "cwd=");
  // The memory is 204,800 one-byte characters, so no cut can land inside a character and the
  // program must report exactly kMaxPrimerBytes. The number comes from the program's own output,
  // which shows what reached the process and not just what was recorded.
  EXPECT_NE(out.find("primer=" + std::to_string(sessions::kMaxPrimerBytes)), std::string::npos) << out;
  EXPECT_NE(out.find("cwd=" + folder), std::string::npos) << out;
  EXPECT_TRUE(ContextStored(sess->ID));
  auto types = EventTypes();
  EXPECT_NE(std::find(types.begin(), types.end(), "session.started"), types.end());
}

TEST_F(Launch, ContinuedSessionIsTrackedAndListedLikeAnyLaunch) {
  auto p = store::CreateProject(*st, "Loja", "");
  store::Session old;
  old.Adapter = "shell";
  old.Mode = "wrapper";
  old.ProjectID = p->ID;
  // The old session exists as a store record with no program behind it: continuing needs its id,
  // not a live terminal.
  std::string old_id = store::CreateSession(*st, old)->ID;

  auto next = launcher->Launch({.adapter_id = "shell", .project_id = p->ID, .primer = "resumo", .continues = old_id});
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(next->Continues.value_or(""), old_id);
  EXPECT_EQ(next->WorkspaceDir, (dir.path / "workspaces" / p->Slug).string());
  // "resumo" is 6 bytes. The space after the number keeps 60 or 61 from matching too.
  EXPECT_NE(OutputWith(next->ID, "cwd=").find("primer=6 "), std::string::npos);
  EXPECT_TRUE(ContextStored(next->ID));
  auto active = store::ListActiveWrapperSessions(*st);
  ASSERT_TRUE(active);
  // The old record was never ended, so it may be listed as well. Hence the search by id and not a
  // check on the size.
  EXPECT_TRUE(std::any_of(active->begin(), active->end(), [&](auto& s) { return s.ID == next->ID; }));
}

TEST_F(Launch, FreeSessionLinksItsFoldersIntoAScratchWorkspace) {
  auto sess = launcher->Launch({.adapter_id = "shell", .dirs = {"/srv/a/app", "/srv/b/app"}});
  ASSERT_TRUE(sess) << sess.error().Text();
  auto scratch = dir.path / "workspaces" / ("_scratch-" + sess->ID);
  EXPECT_EQ(sess->WorkspaceDir, scratch.string());
  // read_symlink returns the stored target without following it, so the /srv folders need not
  // exist on the machine running the test.
  EXPECT_EQ(std::filesystem::read_symlink(scratch / "app"), "/srv/a/app");
  // Both folders end in "app"; the second in the list takes the suffix, so neither link hides the
  // other.
  EXPECT_EQ(std::filesystem::read_symlink(scratch / "app-2"), "/srv/b/app");
}

TEST_F(Launch, FailuresLeaveNoActiveRecord) {
  auto unknown = launcher->Launch({.adapter_id = "nope"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrorKind::Invalid));
  EXPECT_EQ(unknown.error().Text(), "adaptador desconhecido: nope");
  // The adapter is looked up before the record is made, so an unknown one leaves nothing in the
  // store.
  EXPECT_TRUE(store::ListSessions(*st, "")->empty());

  // The adapter is known but its program does not exist, so this launch fails at the start of the
  // process, when its record is already stored.
  shell->program = dir.File("no-such-program");
  auto failed = launcher->Launch({.adapter_id = "shell"});
  ASSERT_FALSE(failed);
  auto all = store::ListSessions(*st, "");
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().Status, "ended");
  EXPECT_EQ(all->front().LaunchError, failed.error().Text());
  // Without this line the comparison above would also hold if both texts were empty.
  EXPECT_FALSE(all->front().LaunchError.empty());
  EXPECT_TRUE(store::ListActiveWrapperSessions(*st)->empty());
}

TEST(Primer, CapKeepsWholeCharactersAndPointsToTheFullMemory) {
  EXPECT_EQ(sessions::CapPrimer("curta"), "curta");
  // Exactly at the limit nothing is cut and no notice is added.
  std::string exact(sessions::kMaxPrimerBytes, 'a');
  EXPECT_EQ(sessions::CapPrimer(exact), exact);
  // Within each five-byte "é€" a character starts at offsets 0 and 2. Three shifts in a row cannot
  // all put a fixed cut on one of those, so at least one falls inside a character.
  for (size_t pad = 0; pad < 3; ++pad) {
    // "é" is two bytes and "€" three: some cut lands inside a character.
    std::string text = std::string(pad, 'x');
    while (text.size() < 200 * 1024) text += "é€";
    std::string cut = sessions::CapPrimer(text);
    EXPECT_LE(cut.size(), sessions::kMaxPrimerBytes);
    EXPECT_NE(cut.find("get_memory"), std::string::npos);
    std::string body = cut.substr(0, cut.find("\n\n[A memória"));
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(text.rfind(body, 0), 0u) << "the kept part is a prefix";
    size_t i = 0;  // the kept part ends on a character boundary: it decodes to whole characters
    while (i < body.size()) {
      unsigned char c = body[i];
      // The first byte of a UTF-8 character gives its length: 0xC3 of "é" gives 2 and 0xE2 of "€"
      // gives 3. The walk starts on a boundary, so it meets first bytes until the end, where a
      // split character would overrun the body.
      size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      ASSERT_LE(i + len, body.size()) << "cut inside a character at pad " << pad;
      i += len;
    }
  }
}

}  // namespace
