/*
 * Exercises sessions and their transcripts through the store: defaults at creation, status
 * changes, filtered lists, assignment to projects, numbering of events and expiry. Records are
 * built by Rec, saved with CreateSession, changed by id and read back, while SetNow supplies the
 * times that end stamps, ordering and expiry depend on. The checks also record where an unknown id
 * is an error and where it passes silently. The last test feeds empty views to writes on several
 * tables, as they must all store text and not NULL.
 */
#include "store/sessions.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/json.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/skills.h"
#include "store/store_fixture.h"

using namespace kelvra;
using namespace kelvra::store;

namespace {
// Builds an unsaved record. With the defaults it is a launched session whose empty status
// CreateSession turns into "active"; the observed sessions pass both mode and status.
Session Rec(std::string project, std::string mode = "wrapper", std::string status = "") {
  Session s;
  s.ProjectID = std::move(project);
  s.Adapter = "claude-code";
  s.Mode = std::move(mode);
  s.Status = std::move(status);
  return s;
}
}  // namespace

using Sessions = StoreTest;

TEST_F(Sessions, CreateFillsDefaultsAndStoresNoProjectAsNull) {
  // The start time comes from the store's clock, so 7000 must win over the 1 set in the record.
  SetNow(7000);
  Session rec = Rec("");
  rec.StartedAt = 1;  // ignored
  rec.MCPToken = "secret-token";
  rec.ExternalRef = "ext-1";
  rec.WorkspaceDir = "/w";
  auto s = CreateSession(*store, rec);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->ID.size(), 36u);
  EXPECT_EQ(s->Status, "active");
  EXPECT_EQ(s->StartedAt, 7000);
  // The empty project has to become NULL in the row: an empty string would be a reference to a
  // project that does not exist, and the foreign key would refuse it. Reading turns the NULL back
  // into an empty string.
  EXPECT_EQ(Scalar("SELECT count(*) FROM sessions WHERE project_id IS NULL"), 1);

  auto got = GetSession(*store, s->ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ProjectID, "");
  EXPECT_EQ(got->StartedAt, 7000);
  EXPECT_EQ(got->MCPToken, "secret-token");
  EXPECT_EQ(got->WorkspaceDir, "/w");
  // The two lookups treat a miss differently. An unknown token is a NoRows error, while an unknown
  // external reference succeeds with an empty id, so callers of the latter must test for that.
  EXPECT_EQ(SessionByMCPToken(*store, "secret-token")->ID, s->ID);
  EXPECT_TRUE(SessionByMCPToken(*store, "other").error().Is(ErrorKind::NoRows));
  EXPECT_EQ(*SessionIDByExternalRef(*store, "ext-1"), s->ID);
  EXPECT_EQ(*SessionIDByExternalRef(*store, "ext-2"), "");

  // The record read from the store does carry the token, but its JSON must not. The search is kept
  // apart from the full comparison so that a leak fails on its own, whatever else changes in the
  // format.
  std::string json = EncodeAnswer(ToJson(*got));
  EXPECT_EQ(json.find("secret-token"), std::string::npos);
  // Unset optionals encode as null, but a missing project encodes as an empty string. EncodeAnswer
  // ends the text with a newline, and "failed" is worked out for the answer rather than set by the
  // test.
  EXPECT_EQ(json, "{\"id\":\"" + s->ID +
                      "\",\"project_id\":\"\",\"adapter\":\"claude-code\",\"external_ref\":\"ext-1\",\"mode\":"
                      "\"wrapper\",\"title\":\"\",\"status\":\"active\",\"continues\":null,\"started_at\":7000,"
                      "\"ended_at\":null,\"analyzed_at\":null,\"context_used\":0,\"context_limit\":0,\"summary\":"
                      "\"\",\"transcript_pruned\":false,\"workspace_dir\":\"/"
                      "w\",\"source_dir\":\"\",\"launch_error\":\"\",\"exit_code\":null,\"exit_signal\":null,\"end_"
                      "note\":\"\",\"cli_started_at\":null,\"cli_updated_at\":null,\"failed\":false}\n");
}

TEST_F(Sessions, LifecycleUpdatesAndMissingIds) {
  auto s = CreateSession(*store, Rec(""));
  ASSERT_TRUE(s);
  SetNow(8000);
  ASSERT_TRUE(EndSession(*store, s->ID));
  EXPECT_EQ(GetSession(*store, s->ID)->EndedAt, 8000);
  // Moving the clock between ending and archiving shows which call writes the end time. Archiving
  // at 9000 keeps 8000, whereas ending once more replaces it with 9000.
  SetNow(9000);
  ASSERT_TRUE(ArchiveSession(*store, s->ID));
  auto got = GetSession(*store, s->ID);
  EXPECT_EQ(got->Status, "archived");
  EXPECT_EQ(got->EndedAt, 8000);  // an existing end time is kept
  ASSERT_TRUE(EndSession(*store, s->ID));
  EXPECT_EQ(GetSession(*store, s->ID)->EndedAt, 9000);  // ending again moves it forward

  // A session that never ended gets its end time from being archived, so an archived session does
  // not lack one.
  auto fresh = CreateSession(*store, Rec(""));
  ASSERT_TRUE(ArchiveSession(*store, fresh->ID));
  EXPECT_EQ(GetSession(*store, fresh->ID)->EndedAt, 9000);

  // These setters each touch their own fields. Reading the row once after all of them shows that
  // none undid another's change.
  ASSERT_TRUE(UpdateSessionContext(*store, s->ID, 1200, 200000));
  ASSERT_TRUE(SetSessionSummary(*store, s->ID, "resumo"));
  ASSERT_TRUE(SetSessionWorkspaceDir(*store, s->ID, "/ws"));
  ASSERT_TRUE(SetSessionMCPToken(*store, s->ID, "tok"));
  ASSERT_TRUE(MarkSessionAnalyzed(*store, s->ID));
  got = GetSession(*store, s->ID);
  EXPECT_EQ(got->ContextUsed, 1200);
  EXPECT_EQ(got->ContextLimit, 200000);
  EXPECT_EQ(got->Summary, "resumo");
  EXPECT_EQ(got->WorkspaceDir, "/ws");
  EXPECT_EQ(got->MCPToken, "tok");
  EXPECT_EQ(got->AnalyzedAt, 9000);

  // Only some writes report a missing session.
  EXPECT_TRUE(EndSession(*store, "nope").error().Is(ErrorKind::NoRows));
  // The empty project is a valid value, so the error here can only come from the missing session
  // and not from the foreign key.
  EXPECT_TRUE(ClassifySession(*store, "nope", "").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(UpdateSessionContext(*store, "nope", 1, 1).error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(GetSession(*store, "nope").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(SetSessionSummary(*store, "nope", "x"));
  EXPECT_TRUE(ArchiveSession(*store, "nope"));
  EXPECT_TRUE(MarkSessionAnalyzed(*store, "nope"));
}

TEST_F(Sessions, ListsFilterAndOrder) {
  EXPECT_TRUE(ListSessions(*store, "")->empty());
  auto p = CreateProject(*store, "P", "");
  ASSERT_TRUE(p);
  // Three sessions at 100, 200 and 300: a in the project and later ended, b observed and without a
  // project, c in the project and still active.
  SetNow(100);
  auto a = CreateSession(*store, Rec(p->ID));
  SetNow(200);
  auto b = CreateSession(*store, Rec("", "observed", "observed"));
  SetNow(300);
  auto c = CreateSession(*store, Rec(p->ID));
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(EndSession(*store, a->ID));

  // Reduces a result to its ids in order, so one comparison covers both which sessions are listed
  // and how they are sorted. It expects a successful result, as it reads the value without a
  // check.
  auto ids = [](const Result<std::vector<Session>>& r) {
    std::vector<std::string> out;
    for (const auto& s : *r) out.push_back(s.ID);
    return out;
  };
  // An empty project id means no filter, not "sessions without a project": b appears among the
  // others. Both lists are newest first.
  EXPECT_EQ(ids(ListSessions(*store, "")), (std::vector<std::string>{c->ID, b->ID, a->ID}));
  EXPECT_EQ(ids(ListSessions(*store, p->ID)), (std::vector<std::string>{c->ID, a->ID}));
  // a is left out because it ended, b because it was observed rather than launched.
  EXPECT_EQ(ids(ListActiveWrapperSessions(*store)), (std::vector<std::string>{c->ID}));
  // The sweep takes ended and observed sessions that have not been analyzed; c is still active and
  // must wait. Marking a as analyzed removes it from the next call.
  EXPECT_EQ(ids(PendingSweepSessions(*store)), (std::vector<std::string>{a->ID, b->ID}));  // oldest first
  ASSERT_TRUE(MarkSessionAnalyzed(*store, a->ID));
  EXPECT_EQ(ids(PendingSweepSessions(*store)), (std::vector<std::string>{b->ID}));
}

TEST_F(Sessions, ClassifyAndPromote) {
  auto s = CreateSession(*store, Rec(""));
  auto p = CreateProject(*store, "P", "");
  ASSERT_TRUE(s && p);
  ASSERT_TRUE(ClassifySession(*store, s->ID, p->ID));
  EXPECT_EQ(GetSession(*store, s->ID)->ProjectID, p->ID);
  EXPECT_FALSE(ClassifySession(*store, s->ID, "no-such-project"));  // the foreign key holds

  // Promotion creates the project and then assigns the session to it, replacing the earlier
  // project p. The slug is derived from the name, in lower case.
  auto np = PromoteSessionToProject(*store, s->ID, "Novo", "d");
  ASSERT_TRUE(np);
  EXPECT_EQ(np->Slug, "novo");
  EXPECT_EQ(GetSession(*store, s->ID)->ProjectID, np->ID);
  // The two steps are not undone together: the session is found missing only after the project was
  // created. A caller that retries after this error will leave further projects behind.
  auto orphan = PromoteSessionToProject(*store, "nope", "Órfão", "");
  EXPECT_TRUE(orphan.error().Is(ErrorKind::NoRows));
  EXPECT_EQ(Scalar("SELECT count(*) FROM projects WHERE name = 'Órfão'"), 1);  // the project stays
}

using Transcripts = StoreTest;

TEST_F(Transcripts, SequenceListPruneAndExpiry) {
  SetNow(1000);
  auto s = CreateSession(*store, Rec(""));
  auto live = CreateSession(*store, Rec(""));
  ASSERT_TRUE(s && live);
  ASSERT_TRUE(AppendTranscriptEvent(*store, s->ID, "user", "text", "oi", 3, 0));
  ASSERT_TRUE(AppendTranscriptEvent(*store, s->ID, "assistant", "text", "olá", 0, 5));
  // The third event belongs to another session, so the numbers 1 and 2 below come from a count per
  // session.
  ASSERT_TRUE(AppendTranscriptEvent(*store, live->ID, "user", "text", "x", 0, 0));
  EXPECT_FALSE(AppendTranscriptEvent(*store, "no-session", "user", "text", "x", 0, 0));

  auto evs = ListTranscriptEvents(*store, s->ID);
  ASSERT_TRUE(evs);
  ASSERT_EQ(evs->size(), 2u);
  EXPECT_EQ((*evs)[0].Seq, 1);
  EXPECT_EQ((*evs)[1].Seq, 2);
  EXPECT_EQ((*evs)[1].Content, "olá");
  EXPECT_EQ((*evs)[1].TokensOut, 5);
  // The append passed no tool, call id or model; such fields encode as empty strings, zeros or
  // false, not as null.
  EXPECT_EQ(EncodeAnswer(ToJson((*evs)[0])),
            "{\"session_id\":\"" + s->ID +
                "\",\"seq\":1,\"role\":\"user\",\"kind\":\"text\",\"content\":\"oi\",\"tokens_in\":3,"
                "\"tokens_out\":0,\"created_at\":1000,\"tool\":\"\",\"call_id\":\"\",\"is_error\":false,\"model\":\"\","
                "\"cache_read_tokens\":0,\"cache_write_tokens\":0}\n");

  SetNow(2000);
  ASSERT_TRUE(EndSession(*store, s->ID));  // s ended at 2000, live started at 1000
  // Expiry goes by the end time, or by the start time when there is no end. Against 1500, s with
  // its end at 2000 is kept, while live, started at 1000 and never ended, is already due although
  // still active.
  auto expired = ExpiredSessionIDs(*store, 1500);
  ASSERT_TRUE(expired);
  EXPECT_EQ(*expired, (std::vector<std::string>{live->ID}));
  // The limit 2001 lies just past the end of s, so both are due.
  EXPECT_EQ(ExpiredSessionIDs(*store, 2001)->size(), 2u);

  // Pruning removes the events but keeps the session and marks it. The mark takes s off the expiry
  // list, though 2000 still lies before 2001; without it the same session would come up at every
  // pass.
  ASSERT_TRUE(PruneSessionTranscript(*store, s->ID));
  EXPECT_TRUE(ListTranscriptEvents(*store, s->ID)->empty());
  EXPECT_TRUE(GetSession(*store, s->ID)->TranscriptPruned);
  EXPECT_EQ(*ExpiredSessionIDs(*store, 2001), (std::vector<std::string>{live->ID}));
  EXPECT_EQ(ListTranscriptEvents(*store, live->ID)->size(), 1u);
}

TEST_F(Transcripts, ConcurrentAppendsNeverShareANumber) {
  auto s = CreateSession(*store, Rec(""));
  ASSERT_TRUE(s);
  {
    // The block joins the threads before the events are read, since a jthread waits for its thread
    // when destroyed.
    std::vector<std::jthread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&] {
        // A failed ASSERT returns from the lambda only, so it stops that worker and not the test;
        // the count of 4 × 25 = 100 below would then come up short.
        for (int i = 0; i < 25; ++i) ASSERT_TRUE(AppendTranscriptEvent(*store, s->ID, "user", "text", "x", 0, 0));
      });
  }
  auto evs = ListTranscriptEvents(*store, s->ID);
  ASSERT_EQ(evs->size(), 100u);
  // All events have the same content, so the numbers are what is checked: 1 to 100, in list order
  // and without gaps.
  for (size_t i = 0; i < evs->size(); ++i) EXPECT_EQ((*evs)[i].Seq, int64_t(i + 1));
}

// An empty view need not point anywhere (a default std::string_view, or a
// parser's view of an empty field); every write keeps it as an empty text
// rather than a NULL that the NOT NULL columns refuse.
TEST_F(Transcripts, EmptyViewsAreStoredAsEmptyText) {
  auto p = CreateProject(*store, "P", "");
  auto s = CreateSession(*store, Rec(""));
  ASSERT_TRUE(p && s);
  auto k = CreateSkill(*store, p->ID, "K", "body");
  ASSERT_TRUE(k);
  // A default view has length zero and a null data pointer. SQLite binds a null text pointer as
  // NULL whatever the length, which is the case to be covered; the assertion after it makes sure
  // the test really starts from such a pointer.
  const std::string_view none;
  ASSERT_EQ(none.data(), nullptr);
  // Pairs a write with the query that proves it: read_sql has one placeholder, bound to key, and
  // must count exactly one row. A NULL does not equal '', so a column stored as NULL would give 0.
  struct Case {
    const char* what;
    std::function<Status()> write;
    std::string read_sql;
    std::string key;
  } cases[] = {
      {"transcript content", [&] { return AppendTranscriptEvent(*store, s->ID, "user", "text", none, 0, 0); },
       "SELECT count(*) FROM transcript_events WHERE session_id = ? AND content = ''", s->ID},
      {"memory content and note",
       [&]() -> Status {
         // SaveMemory returns a value on success, unlike the other writes, so its result is
         // reduced to a plain Status to fit the table.
         auto v = SaveMemory(*store, p->ID, none, none);
         return v ? Ok() : Fail(v.error());
       },
       "SELECT count(*) FROM memory_versions WHERE project_id = ? AND content = '' AND note = ''", p->ID},
      {"project description", [&] { return UpdateProject(*store, p->ID, "P", none); },
       "SELECT count(*) FROM projects WHERE id = ? AND description = ''", p->ID},
      {"skill name and content", [&] { return UpdateSkill(*store, k->ID, none, none); },
       "SELECT count(*) FROM skills WHERE id = ? AND name = '' AND content = ''", k->ID},
      {"setting value", [&] { return store->SetSetting("empty_view", none); },
       "SELECT count(*) FROM settings WHERE key = ? AND value = ''", "empty_view"},
  };
  // The writes run here, one by one, not when the table is built; the lambdas hold references to
  // the rows created above. A refused write stops the test with its label and error.
  for (const auto& c : cases) {
    auto st = c.write();
    ASSERT_TRUE(st) << c.what << ": " << st.error().Text();
    EXPECT_EQ(Scalar(c.read_sql, c.key), 1) << c.what;
  }
}
