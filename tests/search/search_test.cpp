// Full-text search over a real store: what is indexed and kept current
// (events, titles, memory, skills, retention, deletion, a database made
// before the index), the query syntax, filters, ranking and paging.
#include "search/search.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "search/query.h"
#include "sqlite/open.h"
#include "store/db.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/skills.h"
#include "store/store_fixture.h"

namespace kelvra::search {
namespace {

using store::Session;

// The inherited store, directory and clock let a test place sessions at chosen times. Besides
// searching through the store, the fixture opens the index file with a connection of its own, so
// what the index holds can be checked apart from what a search reports.
class SearchTest : public StoreTest {
 protected:
  // A session with one event per text, `at` ms apart from `start`.
  std::string AddSession(const std::string& adapter, const std::string& title, std::vector<std::string> texts,
                         const std::string& project = "", int64_t start = 1'700'000'000'000) {
    SetNow(start);
    Session s;
    s.Adapter = adapter;
    s.Mode = "observed";
    s.Title = title;
    s.ProjectID = project;
    s.StartedAt = start;
    auto made = store::CreateSession(*store, s);
    EXPECT_TRUE(made) << made.error().Text();
    for (const auto& t : texts) {
      // The clock moves before the write, so the first event lands at start + 1000 and the second
      // at start + 2000, never at start itself.
      SetNow(Now() + 1000);
      EXPECT_TRUE(store::AppendTranscriptEvent(*store, made->ID, "user", "message", t, 0, 0));
    }
    return made->ID;
  }

  // GoogleTest's ASSERT macros return void and can't be used in a function with a result. A failed
  // search is therefore recorded with EXPECT and answered with an empty page, which keeps the
  // caller from reading a missing value.
  Page Find(Request r) {
    auto p = Search(*store, r);
    EXPECT_TRUE(p) << p.error().Text();
    return p ? *p : Page{};
  }
  Page Find(const std::string& q) { return Find(Request{.q = q}); }

  // Events in the transcripts' index, after its own consistency check.
  int64_t IndexedEvents() {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(dir.File("kelvra-index.db").c_str(), &raw), SQLITE_OK);
    sqlite::Db db(raw);
    // FTS5 takes commands as inserts into the column named after the table. This one adds no row;
    // it fails if the index is inconsistent.
    auto st = store::Exec(raw, "INSERT INTO search_events(search_events) VALUES ('integrity-check')");
    EXPECT_TRUE(st) << st.error().Text();
    // FTS5 keeps one row per indexed row in this shadow table, so the count comes from the index
    // itself and not from the events it was built from.
    store::Stmt q(raw, "SELECT COUNT(*) FROM search_events_docsize");
    auto row = q.Step();
    // Step can fail, or succeed without a row; both must be ruled out before the column is read.
    EXPECT_TRUE(row && *row);
    return q.Int(0);
  }

  // Keeps the order of the hits and any repeats, so a session with two matching events appears
  // twice. Tests that compare the result directly are also checking the ranking.
  std::vector<std::string> Sessions(const Page& p) {
    std::vector<std::string> out;
    for (const auto& h : p.hits) out.push_back(h.session_id);
    return out;
  }
};

// The sessions have empty titles and one event apiece, so a session can appear at most once in a
// result. The phrase "projeto guarda" finds only the first, because the second has "não" between
// the two words.
TEST_F(SearchTest, WordsPhrasesExclusionsAndFoldedAccents) {
  std::string a = AddSession("claude-code", "", {"A Memória do projeto guarda as DECISÕES"});
  std::string b = AddSession("codex", "", {"memoria curta: o projeto não guarda nada"});
  std::string c = AddSession("gemini", "", {"erro de conexão no Postgres"});
  struct Case {
    const char* q;
    std::vector<std::string> want;  // any order
  } cases[] = {
      {"memoria", {a, b}},
      {"MEMÓRIA projeto", {a, b}},
      {"decisoes", {a}},
      {"\"memória do projeto\"", {a}},
      {"\"projeto guarda\"", {a}},
      {"memoria -curta", {a}},
      {"memoria -\"não guarda\"", {a}},
      {"conex*", {c}},
      {"postgres erro", {c}},
      {"postgres -erro", {}},
      {"inexistente", {}},
  };
  // Ranking is not under test here. Both lists are sorted, the expected one as a copy because the
  // case is const.
  for (const auto& tc : cases) {
    auto got = Sessions(Find(tc.q));
    std::sort(got.begin(), got.end());
    auto want = tc.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << tc.q;
  }
}

// The stored text contains AND, OR, NEAR and "content:" as plain words, so a query that uses them
// as words finds it, while one that reached FTS5 as syntax would fail or match something else.
TEST_F(SearchTest, QueryLanguageTypedByTheUserIsText) {
  std::string a = AddSession("claude-code", "", {"use foo AND bar OR baz NEAR qux content: column"});
  const char* queries[] = {"foo AND (bar OR \"",
                           "NEAR(foo bar)",
                           "content:foo",
                           "foo^",
                           "*",
                           "\"unterminated phrase",
                           "foo\"bar",
                           "-",
                           "((((",
                           "' OR 1=1 --",
                           "AND",
                           "NOT foo",
                           "foo NOT",
                           "{content}: foo",
                           "\\\""};
  for (const char* q : queries) {
    auto p = Search(*store, Request{.q = q});
    // Two outcomes are allowed: a page, or an Invalid error about the input. Any other kind, such
    // as an SQL syntax error coming up from SQLite, means that typed text was taken as query
    // syntax.
    ASSERT_TRUE(p || p.error().Is(ErrorKind::Invalid)) << q << ": " << p.error().Text();
  }
  // The operators are words like any other.
  EXPECT_EQ(Sessions(Find("foo AND (bar OR \"")), std::vector{a});
  // NEAR alone is a complete query here and finds the word in the text; in FTS5's own syntax it
  // introduces a group.
  EXPECT_EQ(Sessions(Find("NEAR")), std::vector{a});
  EXPECT_EQ(Sessions(Find("content:")), std::vector{a});
}

TEST_F(SearchTest, InputWithNothingToSearch) {
  AddSession("claude-code", "", {"texto qualquer"});
  // The last query has only an exclusion. It yields an empty match expression, as QueryTest shows
  // for "-solo", and is refused like blank input, although the stored text does contain the word.
  for (const char* q : {"", "   ", "-texto"}) {
    auto p = Search(*store, Request{.q = q});
    ASSERT_FALSE(p) << q;
    EXPECT_TRUE(p.error().Is(ErrorKind::Invalid)) << q;
  }
  // Only punctuation: nothing can match, and that is no error.
  auto p = Find("!!! ??? ---");
  EXPECT_EQ(p.total, 0);
  // An unknown kind is an error, not a filter that is ignored or that matches nothing. The message
  // is compared word for word.
  auto bad = Search(*store, Request{.q = "texto", .kind = "everything"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "kind inválido: use transcript, memory ou skill");
}

TEST_F(SearchTest, FiltersByCliProjectPeriodAndKind) {
  auto p1 = store::CreateProject(*store, "Loja", "");
  auto p2 = store::CreateProject(*store, "Blog", "");
  ASSERT_TRUE(p1 && p2);
  const int64_t day = 86'400'000, t0 = 1'750'000'000'000;
  std::string a = AddSession("claude-code", "", {"deploy falhou"}, p1->ID, t0);
  std::string b = AddSession("codex", "", {"deploy ok"}, p2->ID, t0 + day);
  std::string c = AddSession("claude-code", "", {"deploy de novo"}, "", t0 + 2 * day);
  // With these older dates the two cases with a start time must leave out the memory and the
  // skill, although both contain the searched word.
  SetNow(t0 - day);  // memory and skill older than every session
  ASSERT_TRUE(store::SaveMemory(*store, p1->ID, "Regra: deploy só às sextas", ""));
  ASSERT_TRUE(store::CreateSkill(*store, p2->ID, "Deploy seguro", "1. rodar os testes antes do deploy"));

  // Filtering by adapter leaves only transcripts, since memory and skills belong to no adapter. In
  // the bounded period, the events lie at t0 + 1 s, t0 + day + 1 s and t0 + 2 days + 1 s, so only
  // the second falls inside.
  struct Case {
    Request r;
    // Memory and skill hits have no session id, which is why their entries end at the colon.
    std::vector<std::string> kinds_and_sessions;  // "kind:session" in rank-independent order
  } cases[] = {
      {{.adapter = "claude-code"}, {"transcript:" + a, "transcript:" + c}},
      {{.project_id = p1->ID}, {"memory:", "transcript:" + a}},
      {{.kind = "skill"}, {"skill:"}},
      {{.kind = "memory"}, {"memory:"}},
      {{.kind = "transcript", .project_id = p2->ID}, {"transcript:" + b}},
      {{.from = t0 + day, .to = t0 + 2 * day}, {"transcript:" + b}},
      {{.from = t0 + 2 * day}, {"transcript:" + c}},
  };
  // The cases are taken by non-const reference because the loop fills in the shared query and
  // sorts the expected list in place.
  for (auto& tc : cases) {
    tc.r.q = "deploy";
    auto page = Find(tc.r);
    std::vector<std::string> got;
    for (const auto& h : page.hits) got.push_back(h.kind + ":" + h.session_id);
    std::sort(got.begin(), got.end());
    std::sort(tc.kinds_and_sessions.begin(), tc.kinds_and_sessions.end());
    EXPECT_EQ(got, tc.kinds_and_sessions) << tc.r.adapter << tc.r.project_id << tc.r.kind;
    EXPECT_EQ(page.total, static_cast<int64_t>(got.size()));
  }
}

TEST_F(SearchTest, RanksByRelevanceThenNewerSessionsAndPages) {
  // Same text in five sessions: equal scores, so the newest session leads.
  std::vector<std::string> ids;
  // The sessions start 100 seconds apart, oldest first, so ids[4] is the newest.
  for (int i = 0; i < 5; i++)
    ids.push_back(AddSession("claude-code", "", {"timeout no cache"}, "", 1'700'000'000'000 + i * 100'000));
  // Denser in one (older) session: more relevant than all of them.
  std::string dense = AddSession("codex", "", {"timeout timeout timeout"}, "", 1'600'000'000'000);
  auto all = Find(Request{.q = "timeout", .limit = 10});
  EXPECT_EQ(all.total, 6);
  ASSERT_EQ(all.hits.size(), 6u);
  // The dense session is the oldest of the six and still comes first, so the score is compared
  // before the date.
  EXPECT_EQ(all.hits[0].session_id, dense);
  // Hit 0 is the dense session, so hit 1 must be ids[4], the newest of the equal ones, and hit 5
  // must be ids[0].
  for (int i = 1; i < 6; i++) EXPECT_EQ(all.hits[i].session_id, ids[5 - i]) << i;

  // Pages join up into the same order.
  std::vector<std::string> paged;
  // Two passes, at offsets 0 and 4, return four hits and then two. The total stays 6 on both, as
  // it counts matches and not the hits on the page.
  for (int64_t off = 0; off < 6; off += 4) {
    auto p = Find(Request{.q = "timeout", .limit = 4, .offset = off});
    EXPECT_EQ(p.total, 6);
    for (const auto& h : p.hits) paged.push_back(h.session_id);
  }
  EXPECT_EQ(paged, Sessions(all));
  // A page that starts at kMaxDepth is refused with an error instead of coming back empty.
  EXPECT_FALSE(Search(*store, Request{.q = "timeout", .limit = 100, .offset = kMaxDepth}));
}

TEST_F(SearchTest, HitsCarryTheEventAndAMarkedEscapedSnippet) {
  // The match is in the second event, so a sequence number of 2 shows that the hit points at the
  // right event and not just at the session.
  std::string a = AddSession("claude-code", "Sessão <b>", {"primeiro", "veja <script>alert(1)</script> & a memória"});
  auto p = Find("memoria");
  ASSERT_EQ(p.hits.size(), 1u);
  const Hit& h = p.hits[0];
  EXPECT_EQ(h.kind, "transcript");
  EXPECT_EQ(h.session_id, a);
  EXPECT_EQ(h.seq, 2);
  EXPECT_EQ(h.adapter, "claude-code");
  // The title is returned as stored, while the snippet is already escaped. Code that puts the
  // title into HTML has to escape it itself.
  EXPECT_EQ(h.title, "Sessão <b>");
  // The marks are the only real markup left. They surround the word as it was written, accent
  // included, although the query had none.
  EXPECT_EQ(h.snippet, "veja &lt;script&gt;alert(1)&lt;/script&gt; &amp; a <mark>memória</mark>");
  // A match in the title points at the session itself (seq 0).
  auto t = Find("sessao");
  ASSERT_EQ(t.hits.size(), 1u);
  EXPECT_EQ(t.hits[0].seq, 0);
  EXPECT_EQ(t.hits[0].snippet, "<mark>Sessão</mark> &lt;b&gt;");
}

TEST_F(SearchTest, IndexFollowsEveryWrite) {
  auto proj = store::CreateProject(*store, "Loja", "");
  ASSERT_TRUE(proj);
  std::string a = AddSession("claude-code", "", {"kubernetes no cluster"}, proj->ID);
  std::string b = AddSession("claude-code", "", {"kubernetes de novo"}, proj->ID);
  // The word occurs in no event, so the single hit can only come from the changed title.
  ASSERT_TRUE(store::SetSessionTitle(*store, a, "Migração para helm"));
  EXPECT_EQ(Find("helm").total, 1);

  // Retention prunes a transcript: its events leave the index.
  ASSERT_TRUE(store::PruneSessionTranscript(*store, a));
  // Pruning removed the first session's events but not the second's, which is still found until
  // its session is deleted.
  EXPECT_EQ(Sessions(Find("kubernetes")), std::vector{b});
  ASSERT_TRUE(store::DeleteSession(*store, b));
  EXPECT_EQ(Find("kubernetes").total, 0);

  // Only the current memory is searchable.
  ASSERT_TRUE(store::SaveMemory(*store, proj->ID, "usar yarn", ""));
  ASSERT_TRUE(store::SaveMemory(*store, proj->ID, "usar pnpm", ""));
  EXPECT_EQ(Find("yarn").total, 0);
  EXPECT_EQ(Find("pnpm").total, 1);

  auto k = store::CreateSkill(*store, proj->ID, "Publicar", "rodar npm publish");
  ASSERT_TRUE(k);
  ASSERT_TRUE(store::UpdateSkill(*store, k->ID, "Publicar pacote", "rodar o release script"));
  // The memory saved above still says "pnpm". It does not count as a match, because words are
  // compared whole unless the query ends in a star.
  EXPECT_EQ(Find("npm").total, 0);
  auto hits = Find("release");
  ASSERT_EQ(hits.hits.size(), 1u);
  EXPECT_EQ(hits.hits[0].skill_id, k->ID);
  EXPECT_EQ(hits.hits[0].title, "Publicar pacote");
  EXPECT_EQ(Find("pacote").total, 1);  // the name too
  ASSERT_TRUE(store::DeleteSkill(*store, k->ID));
  EXPECT_EQ(Find("release").total, 0);

  // Runs FTS5's own check on a table in the main database, using the same command form as
  // IndexedEvents.
  auto integrity = [&](const char* table) {
    Exec(std::string("INSERT INTO ") + table + "(" + table + ") VALUES ('integrity-check')");
  };
  for (const char* t : {"search_titles", "search_memory", "search_skills"}) integrity(t);
  // IndexedEvents reads the file directly and does not catch up on waiting changes. The searches
  // above, made after the last change to a transcript, have already done that.
  EXPECT_EQ(IndexedEvents(), Scalar("SELECT COUNT(*) FROM transcript_events"));
}

TEST_F(SearchTest, DatabaseFromBeforeTheIndexIsIndexedAtOpen) {
  auto proj = store::CreateProject(*store, "Loja", "");
  ASSERT_TRUE(proj);
  AddSession("pi", "Título antigo", {"evento antigo sobre redis"}, proj->ID);
  ASSERT_TRUE(store::SaveMemory(*store, proj->ID, "memória antiga", ""));
  ASSERT_TRUE(store::CreateSkill(*store, proj->ID, "Skill antiga", "conteúdo"));
  // What a database of an earlier version holds: the rows, no index, or the
  // transcripts' index inside the main file, fed by triggers.
  for (const char* t : {"search_titles", "search_memory", "search_skills", "search_queue", "search_queue_owner"})
    Exec(std::string("DROP TABLE ") + t);
  // Dropping a table removes only the triggers attached to that table. These survived the loop
  // above and have to be dropped by name.
  for (const char* t : {"search_queue_insert", "search_queue_delete", "search_queue_update"})
    Exec(std::string("DROP TRIGGER ") + t);
  // An external-content table keeps no copy of the text and starts out empty. The event stored
  // earlier is not in it, so finding that event later proves that opening the store indexed the
  // existing rows.
  Exec(
      "CREATE VIRTUAL TABLE search_events USING fts5(content, tool, content='transcript_events', "
      "content_rowid='rowid')");
  Exec(
      "CREATE TRIGGER search_events_insert AFTER INSERT ON transcript_events BEGIN "
      "INSERT INTO search_events(rowid, content, tool) VALUES (new.rowid, new.content, new.tool); END");
  // The store is closed first, so that the index file is not deleted under an open connection.
  store.reset();
  std::filesystem::remove(dir.File("kelvra-index.db"));
  auto reopened = store::Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(reopened) << reopened.error().Text();
  store = std::move(*reopened);
  // The words come from different sources: an event, a session title, the memory together with a
  // skill's name, and a skill's name alone.
  for (const char* q : {"redis", "titulo", "antiga", "skill"}) EXPECT_GE(Find(q).total, 1) << q;
  EXPECT_EQ(Find(Request{.q = "antiga", .kind = "memory"}).total, 1);
  // Writes after the rebuild keep it consistent.
  AddSession("pi", "", {"redis outra vez"}, proj->ID);
  EXPECT_EQ(Find("redis").total, 2);
  // The pattern covers the old virtual table, its shadow tables and its trigger; none may remain
  // in the main file once the store has been opened.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'search_events%'"), 0);
  EXPECT_EQ(IndexedEvents(), 2);
}

// The index is built behind the writes: a large backlog is applied in
// batches while search answers from what is indexed, and a restart in the
// middle goes on from where it stopped, every event indexed once.
TEST_F(SearchTest, IndexBehindTheWritesResumesAfterARestart) {
  // Holding the indexing back keeps the backlog at a known size, so the counts below don't depend
  // on timing.
  store->SearchIndex().Pause(true);
  constexpr int kSessions = 30, kEvents = 1000;
  for (int i = 0; i < kSessions; i++) {
    std::string id = AddSession("codex", "", {});
    // The recursive query writes events 1 to 1000 of a session in one statement, without a store
    // call per event. A text looks like "lote 7 evento comum 42".
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kEvents) +
         ") INSERT INTO transcript_events (session_id, seq, role, kind, content, created_at) "
         "SELECT '" +
         id + "', i, 'user', 'text', 'lote " + std::to_string(i) + " evento comum ' || i, i FROM n");
  }
  // More waits than a search catches up on: it finds what is indexed, and
  // says how far the index is.
  auto none = Find("comum");
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(none.index.percent, 0);
  EXPECT_EQ(none.index.pending, kSessions * kEvents);
  auto step = store->SearchIndex().Step(5000);
  ASSERT_TRUE(step) << step.error().Text();
  EXPECT_EQ(*step, 5000);
  auto part = Find("comum");
  EXPECT_EQ(part.total, 5000);
  EXPECT_FALSE(part.index.done);
  // 5,000 of 30,000 is 16.67 percent, reported rounded down.
  EXPECT_EQ(part.index.percent, 16);

  store.reset();  // a restart in the middle
  auto reopened = store::Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(reopened) << reopened.error().Text();
  // The new store is not paused, so it works through the remaining 25,000 events on its own while
  // the loop below only waits.
  store = std::move(*reopened);
  while (!store->SearchIndex().Progress().done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A search reads the newest kMaxDepth matches, and says more match.
  auto all = Find("comum");
  EXPECT_EQ(all.total, kMaxDepth);
  EXPECT_TRUE(all.more);
  EXPECT_TRUE(all.index.done);
  EXPECT_EQ(all.index.percent, 100);
  // Whole-word matching keeps batches 17 and 27 out, so exactly one session's 1,000 events match.
  EXPECT_EQ(Find("\"lote 7 evento\"").total, kEvents);
  // The exact count shows that the restart neither skipped events nor indexed the first 5,000
  // again.
  EXPECT_EQ(IndexedEvents(), kSessions * kEvents);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM search_queue"), 0);
}

// The transcripts' ranking is SQLite's BM25, computed without a second pass
// over the matches: the same scores as bm25() on the index itself.
TEST_F(SearchTest, RankingScoresAreBm25) {
  AddSession("pi", "", {"o cache do build falhou no cache remoto", "build verde", "cache frio e build lento demais"});
  AddSession("codex", "", {"cache", "nada a ver", "o build do cache do build do cache", "timeout no build"});
  // The queries cover one word, two words, a phrase, an exclusion and a prefix, over texts of
  // different lengths and word counts so that the scores differ.
  for (const char* q : {"cache", "build cache", "\"do cache\"", "build -timeout", "cach*"}) {
    auto page = Find(Request{.q = q, .kind = "transcript"});
    std::vector<double> got;
    for (const auto& h : page.hits) got.push_back(h.score);
    // The comparison query has no ORDER BY, so both score lists are sorted and compared as sets of
    // numbers.
    std::sort(got.begin(), got.end());

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("kelvra-index.db").c_str(), &raw), SQLITE_OK);
    sqlite::Db db(raw);
    store::Stmt b(raw, "SELECT bm25(search_events) FROM search_events WHERE search_events MATCH ?");
    // The same parsed expression goes to SQLite, so a difference can only come from the scoring
    // and not from how the query was read.
    b.Bind(MatchExpression(ParseQuery(q)));
    std::vector<double> want;
    while (auto row = b.Step()) {
      if (!*row) break;
      want.push_back(b.Double(0));
    }
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size()) << q;
    // If more matches existed than were returned, the page would be only part of what bm25() is
    // asked to score.
    EXPECT_FALSE(page.more) << q;
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-9) << q << " #" << i;
  }
}

// Changes queued while a batch is applied, and a row touched again after the
// batch's end, leave the index holding each event's current text once.
TEST_F(SearchTest, EventsChangedAgainBeforeTheyAreIndexed) {
  std::string a = AddSession("pi", "", {"alfa original"});
  // This search makes sure the original text is in the index, so the updates below have something
  // to remove.
  EXPECT_EQ(Find("alfa").total, 1);
  store->SearchIndex().Pause(true);
  Exec("UPDATE transcript_events SET content = 'beta primeira' WHERE session_id = '" + a + "'");
  Exec("UPDATE transcript_events SET content = 'gama segunda' WHERE session_id = '" + a + "'");
  std::string b = AddSession("pi", "", {"delta nova"});
  // This event is created and deleted while indexing is paused, so its queued change refers to a
  // row that no longer exists.
  ASSERT_TRUE(store::DeleteSession(*store, b));
  std::string c = AddSession("pi", "", {"epsilon final"});
  store->SearchIndex().Pause(false);
  for (const char* gone : {"alfa", "beta", "delta"}) EXPECT_EQ(Find(gone).total, 0) << gone;
  EXPECT_EQ(Sessions(Find("gama")), std::vector{a});
  EXPECT_EQ(Sessions(Find("epsilon")), std::vector{c});
  // One row for the updated event and one for the last session; two updates of one event must not
  // leave two rows.
  EXPECT_EQ(IndexedEvents(), 2);
}

TEST(QueryTest, ParsesTheSimpleSyntax) {
  // Words become quoted strings inside one group, and exclusions follow it as NOT terms. A
  // trailing star stays outside the quotes, where FTS5 reads it as a prefix search. A doubled
  // quote ends one phrase and opens the next; it is not an escaped quote. Without a positive term
  // the result is empty.
  struct Case {
    const char* q;
    const char* match;
  } cases[] = {
      {"memoria projeto", R"(("memoria" "projeto"))"},
      {"\"frase exata\" -ruim", R"(("frase exata") NOT "ruim")"},
      {"a -\"duas palavras\" -x", R"(("a") NOT "duas palavras" NOT "x")"},
      {"conex*", R"(("conex"*))"},
      {"say \"he said \"\"hi\"", R"(("say" "he said " "hi"))"},
      {"OR AND NOT", R"(("OR" "AND" "NOT"))"},
      {"col:umn^ x(y)", R"x(("col:umn^" "x(y)"))x"},
      {"-", ""},
      {"-solo", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(MatchExpression(ParseQuery(tc.q)), tc.match) << tc.q;
}

}  // namespace
}  // namespace kelvra::search
