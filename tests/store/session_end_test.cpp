// How sessions end (exit status, failed starts, restarts), what they keep of
// their output, and deleting sessions, skills and projects.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/projects.h"
#include "store/session_output.h"
#include "store/sessions.h"
#include "store/skills.h"
#include "store/store_fixture.h"

using namespace kelvra;
using namespace kelvra::store;

namespace {

// Builds an unsaved record of a launched session. Status is left empty for CreateSession to fill
// in, and an empty project means none.
Session Launched(std::string project = "") {
  Session s;
  s.ProjectID = std::move(project);
  s.Adapter = "claude-code";
  s.Mode = "wrapper";
  return s;
}

}  // namespace

using SessionEnd = StoreTest;

TEST_F(SessionEnd, FailedMeansAFailedLaunchOrAnEarlyNonZeroExit) {
  // A non-empty launch_error selects the failed-launch path; otherwise code and sig describe the
  // exit and lived_ms how long the session ran. The two window cases fix the boundary: one
  // millisecond less than kFailedStartWindowMs is a failed start, exactly that value is not.
  struct Case {
    const char* name;
    std::string launch_error;
    std::optional<int64_t> code, sig;
    int64_t lived_ms;
    bool failed;
  } cases[] = {
      {"launch error", "pty.Start: no such file", std::nullopt, std::nullopt, 0, true},
      {"exit 1 at once", "", 1, std::nullopt, 200, true},
      {"exit 1 just inside the window", "", 1, std::nullopt, kFailedStartWindowMs - 1, true},
      {"exit 1 after the window", "", 1, std::nullopt, kFailedStartWindowMs, false},
      {"exit 0 at once", "", 0, std::nullopt, 100, false},
      {"killed by a signal at once", "", std::nullopt, 15, 100, false},
      {"exit 1 at once after a stop by the user", "", 1, std::nullopt, 100, false},
  };
  for (const auto& c : cases) {
    // The clock goes back to the same start for every case, so the session's age at its end is
    // exactly lived_ms: 200 means started at 1,000,000 and ended at 1,000,200.
    SetNow(1'000'000);
    auto s = CreateSession(*store, Launched());
    ASSERT_TRUE(s);
    SetNow(1'000'000 + c.lived_ms);
    // The end note depends on the case's name: only the name containing "user" passes a note. That
    // case otherwise looks like a failing one, exit 1 after 100 ms, so the note alone keeps it
    // from counting as failed. Renaming a case can therefore change what it tests.
    if (!c.launch_error.empty())
      ASSERT_TRUE(FailSessionLaunch(*store, s->ID, c.launch_error));
    else
      ASSERT_TRUE(
          RecordSessionExit(*store, s->ID, c.code, c.sig,
                            std::string(c.name).find("user") != std::string::npos ? "encerrada pelo usuário" : ""));
    auto got = GetSession(*store, s->ID);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Status, "ended") << c.name;
    // The optionals are compared as such, so a launch error must leave both code and signal unset
    // rather than 0.
    EXPECT_EQ(got->ExitCode, c.code) << c.name;
    EXPECT_EQ(got->ExitSignal, c.sig) << c.name;
    EXPECT_EQ(SessionFailed(*got), c.failed) << c.name;
  }
  EXPECT_TRUE(RecordSessionExit(*store, "nope", 0, std::nullopt).error().Is(ErrorKind::NoRows));
}

TEST_F(SessionEnd, RestartEndsOnlyLaunchedSessionsStillMarkedRunning) {
  auto running = CreateSession(*store, Launched());
  auto ended = CreateSession(*store, Launched());
  ASSERT_TRUE(EndSession(*store, ended->ID));
  // Starts from a launched record and changes both mode and status, giving a session this program
  // did not start and so must not end.
  Session imported = Launched();
  imported.Mode = "observed";
  imported.Status = "observed";
  auto obs = CreateSession(*store, imported);
  auto n = EndInterruptedSessions(*store, "servidor reiniciado");
  ASSERT_TRUE(n);
  // The result is the number of sessions ended. Of the three only the first qualifies: the second
  // is already over and keeps its empty note, and the observed one keeps its status.
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(GetSession(*store, running->ID)->EndNote, "servidor reiniciado");
  EXPECT_EQ(GetSession(*store, running->ID)->Status, "ended");
  EXPECT_EQ(GetSession(*store, ended->ID)->EndNote, "");
  EXPECT_EQ(GetSession(*store, obs->ID)->Status, "observed");
  // A second call finds nothing left to end, so repeating it is harmless to the notes already
  // written.
  EXPECT_EQ(*EndInterruptedSessions(*store, "servidor reiniciado"), 0);
}

TEST_F(SessionEnd, TitleIfEmptyNeverOverwrites) {
  auto s = CreateSession(*store, Launched());
  // The inner value tells whether the title was written, apart from whether the call succeeded:
  // the second call succeeds but answers false. SetSessionTitle has no such condition and replaces
  // any title.
  EXPECT_TRUE(*SetSessionTitleIfEmpty(*store, s->ID, "primeira linha"));
  EXPECT_FALSE(*SetSessionTitleIfEmpty(*store, s->ID, "segunda"));
  ASSERT_TRUE(SetSessionTitle(*store, s->ID, "renomeada"));
  EXPECT_EQ(GetSession(*store, s->ID)->Title, "renomeada");
  EXPECT_TRUE(SetSessionTitle(*store, "nope", "x").error().Is(ErrorKind::NoRows));
}

TEST_F(SessionEnd, OutputKeepsTheLastBytesAtACharacterBoundary) {
  auto s = CreateSession(*store, Launched());
  // "é" is two bytes: a cut one byte into the kept window would split one.
  std::string out;
  // With N for the limit, the text is 2N + 3 bytes and its last N bytes start at offset N + 3. For
  // an even N that offset is odd, the second byte of an "é", so the cut has to move forward by one
  // and N - 1 bytes are kept.
  for (size_t i = 0; i < kSessionOutputBytes; ++i) out += "é";
  out += "fim";
  ASSERT_TRUE(SaveSessionOutput(*store, s->ID, out));
  auto kept = LoadSessionOutput(*store, s->ID);
  ASSERT_TRUE(kept);
  // An upper bound and not an equality, because moving to a character boundary may drop a byte.
  EXPECT_LE(kept->size(), kSessionOutputBytes);
  EXPECT_EQ(kept->substr(0, 2), "é");
  EXPECT_EQ(kept->substr(kept->size() - 3), "fim");
  // Masking with perms::all leaves the nine permission bits; only the owner may read and write the
  // saved output.
  auto mode = std::filesystem::status(SessionOutputPath(*store, s->ID)).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The id becomes part of a file name, so one that would climb out of the directory gets an empty
  // path, and loading it fails.
  EXPECT_EQ(SessionOutputPath(*store, "../kelvra.db"), "");
  EXPECT_FALSE(LoadSessionOutput(*store, "../kelvra"));
}

TEST_F(SessionEnd, PruningAndDeletingTakeTheOutputAlong) {
  auto pruned = CreateSession(*store, Launched());
  auto deleted = CreateSession(*store, Launched());
  // Both sessions get a transcript event and an output file, so each way of removing them has both
  // to deal with.
  for (const auto& id : {pruned->ID, deleted->ID}) {
    ASSERT_TRUE(AppendTranscriptEvent(*store, id, "user", "text", "oi", 0, 0));
    ASSERT_TRUE(SaveSessionOutput(*store, id, "saída"));
  }
  ASSERT_TRUE(PruneSessionTranscript(*store, pruned->ID));
  EXPECT_FALSE(LoadSessionOutput(*store, pruned->ID));

  // A session continued by another can go: the other loses the link only.
  Session next = Launched();
  // Makes the session to be deleted the target of another row's reference, which the delete has to
  // release without removing the row that holds it.
  next.Continues = deleted->ID;
  auto cont = CreateSession(*store, next);
  ASSERT_TRUE(cont);
  ASSERT_TRUE(DeleteSession(*store, deleted->ID));
  EXPECT_TRUE(GetSession(*store, deleted->ID).error().Is(ErrorKind::NoRows));
  EXPECT_FALSE(LoadSessionOutput(*store, deleted->ID));
  EXPECT_EQ(Scalar("SELECT count(*) FROM transcript_events WHERE session_id = ?", deleted->ID), 0);
  EXPECT_FALSE(GetSession(*store, cont->ID)->Continues);
  // The first delete removed the row, so a repeat reports the id as unknown.
  EXPECT_TRUE(DeleteSession(*store, deleted->ID).error().Is(ErrorKind::NoRows));
}

TEST_F(SessionEnd, DeletingAProjectCascadesButKeepsItsSessions) {
  auto p = CreateProject(*store, "Loja", "");
  ASSERT_TRUE(AddProjectDir(*store, p->ID, "/srv/loja"));
  ASSERT_TRUE(SaveMemory(*store, p->ID, "memória", ""));
  auto k = CreateSkill(*store, p->ID, "Deploy", "passos");
  ASSERT_TRUE(k);
  // The session is tied to the project like the other rows, but its link is cleared instead of
  // followed: it reads back with an empty project.
  auto s = CreateSession(*store, Launched(p->ID));
  ASSERT_TRUE(DeleteProject(*store, p->ID));
  EXPECT_EQ(Scalar("SELECT count(*) FROM project_dirs"), 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM memory_versions"), 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM skills"), 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM skill_generations"), 0);
  EXPECT_EQ(GetSession(*store, s->ID)->ProjectID, "");
  EXPECT_TRUE(DeleteProject(*store, p->ID).error().Is(ErrorKind::NoRows));
  // The skill went with the project, so deleting it by its old id finds no row.
  EXPECT_TRUE(DeleteSkill(*store, k->ID).error().Is(ErrorKind::NoRows));
}
