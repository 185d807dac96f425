// What the importer asks of the adapters: the files that hold sessions (from
// their directory entries) and the sessions in a chosen set of them, the
// transcript event by event, and our own headless runs left out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/gemini/gemini.h"
#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "core/json.h"
#include "metasession/meta.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;

namespace {

// These paths are relative to each fixture root. The tests use them both to find a file in a copy
// and as expected listing entries, so a renamed fixture must be renamed here and in the session
// refs spelt out below. The Gemini file name carries only the first eight characters of its
// session's ID, hence the separate constant for the whole of it.
const std::string kClaudeFile = "-home-dev-project/b693caf5-b684-493e-adfa-072650734236.jsonl";
const std::string kCodexFile = "2026/12/15/rollout-2026-12-15T02-20-40-01a27780-8495-74e3-b407-f734e4356e6d.jsonl";
const std::string kGeminiChat = "project/chats/session-2026-12-15T02-20-8a6af4a6.jsonl";
const std::string kGeminiChatID = "8a6af4a6-eaea-4086-af17-2e070c57b19a";
const std::string kPiFile = "--home-dev-project--/2026-12-15T02-21-01-421Z_01a27780-d46c-7290-a0c9-5a494e56ee74.jsonl";

// Sets access and modification time to a whole second. The ASSERT leaves only this helper when it
// fails: the test is marked failed, but its body goes on with the next line.
void SetMtime(const std::string& path, int64_t sec) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = sec;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The temporary stream is closed at the end of the statement, so the bytes have reached the file
// before the caller lists it again. Binary mode keeps the growth equal to text.size(), which the
// size check counts on.
void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// Every field of a session, so that two discoveries compare whole.
std::string Describe(const ExternalSession& s) {
  return s.Adapter + "|" + s.ExternalRef + "|" + s.Title + "|" + s.Dir + "|" + s.Path + "|" +
         std::to_string(s.StartedAt) + "|" + std::to_string(s.UpdatedAt);
}
// Keeps the order of the sessions, so comparing two results this way compares their order as well.
std::vector<std::string> Describe(const std::vector<ExternalSession>& ss) {
  std::vector<std::string> out;
  for (const auto& s : ss) out.push_back(Describe(s));
  return out;
}
std::vector<std::string> Paths(const std::vector<SourceFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.Path);
  return out;
}

// One adapter over a private copy of its fixtures.
struct Copy {
  std::string name;
  // Held by pointer, as is the directory, so a Copy can be returned by value while both objects
  // stay where they are.
  std::unique_ptr<Adapter> adapter;
  std::unique_ptr<TempDir> dir;
  // The cast to a reference throws std::bad_cast if the adapter does not implement FileSource. The
  // reference is good only while this Copy lives.
  const FileSource& Files() const { return dynamic_cast<const FileSource&>(*adapter); }
};

// Points the adapter at a temporary directory in place of its usual root, so tests may append to
// files and set their times without touching the fixtures. Any name not matched by a branch gets
// the pidev adapter, so a new program needs its own branch here.
Copy MakeCopy(const std::string& name) {
  Copy c{name, nullptr, std::make_unique<TempDir>()};
  const TempDir& d = *c.dir;
  if (name == "claude-code") {
    CopyTree(Fixtures("claude/projects"), d.path);
    auto a = std::make_unique<claudecode::Adapter>();
    a->ProjectsRoot = d.path;
    c.adapter = std::move(a);
  } else if (name == "codex") {
    CopyTree(Fixtures("codex/sessions"), d.path);
    auto a = std::make_unique<codex::Adapter>();
    a->SessionsRoot = d.path;
    c.adapter = std::move(a);
  } else if (name == "gemini") {
    CopyTree(Fixtures("gemini/tmp"), d.path);
    auto a = std::make_unique<gemini::Adapter>();
    a->TmpRoot = d.path;
    c.adapter = std::move(a);
  } else if (name == "opencode") {
    // Here the source is a single database file, not a tree, and the adapter is given the path of
    // the file itself.
    sfs::copy_file(Fixtures("opencode/opencode.db"), d / "opencode.db");
    auto a = std::make_unique<opencode::Adapter>();
    a->DBPath = d / "opencode.db";
    c.adapter = std::move(a);
  } else {
    CopyTree(Fixtures("pi/sessions"), d.path);
    auto a = std::make_unique<pidev::Adapter>();
    a->SessionsRoot = d.path;
    c.adapter = std::move(a);
  }
  return c;
}

const char* const kAll[] = {"claude-code", "codex", "gemini", "opencode", "pidev"};

}  // namespace

// Listing the files and reading all of them finds exactly what a discovery
// finds; reading some of them finds the sessions in those only.
TEST(FileSource, ListingAndReadingTheFilesFindsWhatDiscoveryFinds) {
  for (const char* name : kAll) {
    Copy c = MakeCopy(name);
    auto files = c.Files().ListSourceFiles();
    ASSERT_TRUE(files) << name << ": " << files.error().Text();
    ASSERT_FALSE(files->empty()) << name;
    for (const auto& f : *files) {
      struct stat st;
      ASSERT_EQ(::stat(f.Path.c_str(), &st), 0) << name << ": " << f.Path;
      // A listing can hold directories too (Gemini's older layout), and their size is not
      // compared. The time below is checked for both kinds.
      if (S_ISREG(st.st_mode)) EXPECT_EQ(f.Size, st.st_size) << name << ": " << f.Path;
      // The cast comes first so that the product is computed in 64 bits: 1700000000 seconds
      // becomes 1700000000000000000 ns, which still fits in an int64_t.
      EXPECT_EQ(f.MtimeNs, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) << name << ": " << f.Path;
    }
    // A time of 0 lies before every fixture's, so nothing is held back and the result can stand
    // for the full set.
    auto whole = c.adapter->DiscoverSessions(0);
    ASSERT_TRUE(whole) << name;
    ASSERT_FALSE(whole->empty()) << name;
    auto in_files = c.Files().DiscoverInFiles(Paths(*files));
    ASSERT_TRUE(in_files) << name;
    EXPECT_EQ(Describe(*in_files), Describe(*whole)) << name;
    // An empty list means no files, not the absence of a filter: it must give no sessions and no
    // error.
    auto none = c.Files().DiscoverInFiles({});
    ASSERT_TRUE(none) << name;
    EXPECT_TRUE(none->empty()) << name;
  }

  // Which files each program keeps its sessions in.
  struct Want {
    const char* name;
    std::vector<std::string> rel;  // relative to the copy's root, in listing order
  };
  // Each list is in ascending byte order of the paths, which is why a directory such as "bare"
  // comes just before "bare/.project_root". The comparison is exact, so a file added to the
  // fixtures must be added here in its sorted place.
  const Want wants[] = {
      {"claude-code", {"-home-dev-other/ours.jsonl", "-home-dev-other/untitled.jsonl", kClaudeFile}},
      {"codex", {kCodexFile, "2026/12/16/rollout-2026-12-16T08-00-00-nometa.jsonl"}},
      // A chat file is a session; a folder of the older layout (no chat
      // files) is one, with its files.
      {"gemini",
       {"bare", "bare/.project_root", "checkpointed", "checkpointed/.project_root", "checkpointed/chats/old.json",
        "checkpointed/checkpoints/cp.json", "logonly", "logonly/logs.json", kGeminiChat}},
      {"opencode", {"opencode.db"}},
      {"pidev",
       {"--home-dev-other--/2026-12-15T03-00-00-000Z_title.jsonl",
        "--home-dev-other--/2026-12-16T10-00-00-000Z_named.jsonl", "--home-dev-other--/noheader.jsonl", kPiFile,
        "--home-dev-project--/2026-12-18T00-27-37-993Z_01a2868c-1888-73a1-8d81-97b9251957a7.jsonl",
        "--home-dev-project--/2026-12-18T00-27-46-008Z_01a2868c-37cd-7273-a7b0-b7bb27e45c4a.jsonl"}},
  };
  for (const auto& w : wants) {
    Copy c = MakeCopy(w.name);
    std::vector<std::string> want;
    // The adapters list full paths, so each expected entry is joined to the root of this very
    // copy, which differs from run to run.
    for (const auto& r : w.rel) want.push_back(*c.dir / r);
    EXPECT_EQ(Paths(*c.Files().ListSourceFiles()), want) << w.name;
  }

  // Some of the files: the sessions in those only.
  Copy claude = MakeCopy("claude-code");
  auto some = claude.Files().DiscoverInFiles({*claude.dir / kClaudeFile});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ((*some)[0].ExternalRef, "b693caf5-b684-493e-adfa-072650734236");
  Copy gem = MakeCopy("gemini");
  // Four paths give two sessions. The chat is asked for first and "bare" third, yet "bare" is
  // expected first: the order of the result does not follow that of the request.
  auto projects = gem.Files().DiscoverInFiles(
      {*gem.dir / kGeminiChat, *gem.dir / "project/logs.json", *gem.dir / "bare", "/elsewhere/project/logs.json"});
  ASSERT_TRUE(projects);
  std::vector<std::string> refs;
  for (const auto& s : *projects) refs.push_back(s.ExternalRef);
  // An older-layout folder and a chat; nothing outside the root, nor a
  // chat folder's other files.
  EXPECT_EQ(refs, (std::vector<std::string>{"bare", kGeminiChatID}));
}

// A file written to since the last listing comes back with its new size and
// time; the others are listed as before.
TEST(FileSource, AChangedFileIsListedWithItsNewSizeAndTime) {
  struct Case {
    const char* name;
    std::string rel;   // the file that changes
    std::string line;  // appended to it
    std::string ref;   // the session it holds
  };
  // Each appended text is one complete JSON record with its newline, so the file stays one record
  // per line. A database cannot be extended this way, so opencode is handled after the loop.
  const Case cases[] = {
      {"claude-code", kClaudeFile,
       R"({"type":"ai-title","sessionId":"b693caf5-b684-493e-adfa-072650734236","title":"renamed"})"
       "\n",
       "b693caf5-b684-493e-adfa-072650734236"},
      {"codex", kCodexFile,
       R"({"timestamp":"2026-12-15T09:00:00Z","type":"event_msg","payload":{"type":"task_complete"}})"
       "\n",
       "01a27780-8495-74e3-b407-f734e4356e6d"},
      {"gemini", kGeminiChat,
       R"({"$set":{"lastUpdated":"2026-12-15T09:00:00Z"}})"
       "\n",
       kGeminiChatID},
      {"pidev", kPiFile,
       R"({"type":"model_change","id":"zz","timestamp":"2026-12-15T09:00:00Z"})"
       "\n",
       "01a27780-d46c-7290-a0c9-5a494e56ee74"},
  };
  for (const auto& c : cases) {
    Copy copy = MakeCopy(c.name);
    const std::string changed = *copy.dir / c.rel;
    auto before = copy.Files().ListSourceFiles();
    ASSERT_TRUE(before) << c.name;
    // Ageing every file to a fixed moment in the past guarantees that the append below gives a
    // strictly later time, even where the file system keeps coarse timestamps. The listing is then
    // taken again, since the first one still holds the times from the copying.
    for (const auto& f : *before) SetMtime(f.Path, 1700000000);
    before = copy.Files().ListSourceFiles();
    Append(changed, c.line);
    auto after = copy.Files().ListSourceFiles();
    ASSERT_TRUE(after) << c.name;
    // Must hold before the loop, which pairs the two listings by index: equal paths mean that
    // entry i is the same file in both.
    ASSERT_EQ(Paths(*after), Paths(*before)) << c.name;
    for (size_t i = 0; i < after->size(); ++i) {
      const auto &b = (*before)[i], &a = (*after)[i];
      if (a.Path == changed) {
        EXPECT_EQ(a.Size, b.Size + int64_t(c.line.size())) << c.name;
        EXPECT_GT(a.MtimeNs, b.MtimeNs) << c.name;
      } else {
        EXPECT_EQ(a.Size, b.Size) << c.name << ": " << a.Path;
        EXPECT_EQ(a.MtimeNs, b.MtimeNs) << c.name << ": " << a.Path;
      }
    }
    // The appended record must neither hide the session nor split it: still one, under the same
    // ref.
    auto found = copy.Files().DiscoverInFiles({changed});
    ASSERT_TRUE(found) << c.name;
    ASSERT_EQ(found->size(), 1u) << c.name;
    EXPECT_EQ((*found)[0].ExternalRef, c.ref) << c.name;
  }

  // opencode: a session written while the program runs lives in the -wal
  // file, which then appears among the sources; any of them gives them all.
  Copy oc = MakeCopy("opencode");
  const std::string db = *oc.dir / "opencode.db";
  // The baseline: before anything writes to the copy, the database file is the only source.
  ASSERT_EQ(Paths(*oc.Files().ListSourceFiles()), std::vector<std::string>{db});
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  // With automatic checkpoints off, the inserted row stays in the -wal file and is not moved into
  // the main database. The INSERT borrows project_id, slug and version from an existing row, so it
  // adds one session only if the fixture already has one.
  ASSERT_EQ(
      sqlite3_exec(writer,
                   "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                   "INSERT INTO session (id, directory, title, time_created, time_updated, project_id, slug, version)"
                   " SELECT 'ses_new', '/w', 'fresh', 1, 2, project_id, slug, version FROM session LIMIT 1;",
                   nullptr, nullptr, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(writer);
  auto listed = oc.Files().ListSourceFiles();
  ASSERT_TRUE(listed);
  // In WAL mode SQLite also keeps a -shm file beside the database. The exact comparison requires
  // that it is not listed.
  ASSERT_EQ(Paths(*listed), (std::vector<std::string>{db, db + "-wal"}));
  EXPECT_GT((*listed)[1].Size, 0);
  // Only the -wal path is passed, yet both the fixture's session and ses_new must come back,
  // because the two files are read as one database.
  auto all = oc.Files().DiscoverInFiles({db + "-wal"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_TRUE(std::any_of(all->begin(), all->end(), [](auto& s) { return s.ExternalRef == "ses_new"; }));
  // The writer has to stay open until here. When the last connection closes, SQLite checkpoints
  // the log and deletes the -wal file, and the checks above would have nothing to find.
  sqlite3_close(writer);
}

// Discovery with a time still works through the listing: only the files
// changed since then.
TEST(FileSource, DiscoverySinceUsesTheListedTimes) {
  for (const char* name : {"claude-code", "codex", "gemini", "pidev"}) {
    Copy c = MakeCopy(name);
    auto files = c.Files().ListSourceFiles();
    ASSERT_TRUE(files);
    // SetMtime takes seconds while DiscoverSessions takes milliseconds. The limit 1800000000000 is
    // second 1800000000, between the old time 1700000000 set here and the new time 1900000000 set
    // below. Every listed entry is aged, or a freshly copied one would depend on the clock.
    for (const auto& f : *files) SetMtime(f.Path, 1700000000);
    EXPECT_TRUE(c.adapter->DiscoverSessions(1800000000000)->empty()) << name;
    // The loop variable is a const char*, so it is compared through std::string: a plain == would
    // compare addresses. The last branch stands for claude-code.
    const std::string newer = name == std::string("gemini")  ? *c.dir / kGeminiChat
                              : name == std::string("codex") ? *c.dir / kCodexFile
                              : name == std::string("pidev") ? *c.dir / kPiFile
                                                             : *c.dir / kClaudeFile;
    SetMtime(newer, 1900000000);
    auto since = c.adapter->DiscoverSessions(1800000000000);
    ASSERT_TRUE(since) << name;
    ASSERT_EQ(since->size(), 1u) << name;
    // Compares the whole session, not just its ref: the route through the time filter must fill
    // the fields just as reading that one file does.
    EXPECT_EQ(Describe((*since)[0]), Describe(*c.Files().DiscoverInFiles({newer})->begin())) << name;
  }
}

// The transcript handed over event by event is the transcript read whole,
// and it ends when the receiver says so.
TEST(TranscriptStreamer, StreamsTheSameEventsAndStopsWhenAsked) {
  // No root is set on these adapters, because each SessionRef below carries the full path of its
  // fixture. They only read, so no copy is needed.
  claudecode::Adapter claude;
  codex::Adapter codex;
  pidev::Adapter pi;
  gemini::Adapter gem;
  struct Case {
    const Adapter* adapter;
    std::string path;
  };
  const Case cases[] = {
      {&claude, Fixtures("claude/projects/" + kClaudeFile)},
      {&claude, Fixtures("claude/projects/-home-dev-other/untitled.jsonl")},
      {&codex, Fixtures("codex/sessions/" + kCodexFile)},
      {&pi, Fixtures("pi/sessions/--home-dev-other--/2026-12-15T03-00-00-000Z_title.jsonl")},
      {&pi, Fixtures("pi/sessions/" + kPiFile)},
      {&gem, Fixtures("gemini/tmp/" + kGeminiChat)},
      {&gem, Fixtures("gemini/perchat/work/chats/session-2026-12-18T00-35-cccccccc.jsonl")},
  };
  auto same = [](const TranscriptEvent& a, const TranscriptEvent& b) {
    return a.Role == b.Role && a.Kind == b.Kind && a.Content == b.Content && a.TokensIn == b.TokensIn &&
           a.TokensOut == b.TokensOut && a.CreatedAt == b.CreatedAt;
  };
  for (const auto& c : cases) {
    const auto& streamer = dynamic_cast<const TranscriptStreamer&>(*c.adapter);
    // The ref's second field is left empty, so the transcript has to be found by its path alone.
    SessionRef ref{c.adapter->ID(), "", c.path};
    auto whole = c.adapter->ReadTranscript(ref);
    ASSERT_TRUE(whole.status) << c.path;
    // Two events are the least the stopping check can use. With one, size() - 1 would be 0, but
    // the receiver can refuse only once it has been called, so calls would be 1 and never match.
    ASSERT_GE(whole.Value.size(), 2u) << c.path;
    std::vector<TranscriptEvent> streamed;
    ASSERT_TRUE(streamer.StreamTranscript(ref, [&](TranscriptEvent&& e) {
      streamed.push_back(std::move(e));
      return true;
    })) << c.path;
    // The sizes must agree before the loop below indexes both vectors.
    ASSERT_EQ(streamed.size(), whole.Value.size()) << c.path;
    for (size_t i = 0; i < streamed.size(); ++i) EXPECT_TRUE(same(streamed[i], whole.Value[i])) << c.path << " #" << i;

    // Stops at the first event and just short of the last. For a transcript of five events the
    // receiver is called once in the first round and four times in the second.
    for (size_t stop_after : {size_t(1), whole.Value.size() - 1}) {
      size_t calls = 0;
      auto st = streamer.StreamTranscript(ref, [&](TranscriptEvent&& e) {
        EXPECT_TRUE(same(e, whole.Value[calls])) << c.path;
        // Counts first, then answers: with stop_after 1 the first call yields 1 < 1, false, and
        // the stream must end. The comparison above reads calls before it grows, so it is the
        // index of the current event.
        return ++calls < stop_after;
      });
      // Being told to stop is a normal end, so the status is still a success. The count then shows
      // that no event was delivered after the refusal.
      EXPECT_TRUE(st) << c.path;
      EXPECT_EQ(calls, stop_after) << c.path;
    }
  }
  // This receiver never refuses, so the failure can come only from the file that does not exist.
  auto missing = claude.StreamTranscript(SessionRef{"claude-code", "", "/nonexistent/x.jsonl"},
                                         [](TranscriptEvent&&) { return true; });
  EXPECT_FALSE(missing);
}

namespace {

// A copy of a program's real session whose first user text is `text`, and
// the adapter reading it. gemini-log keeps the older logs.json beside the
// chat (which the chat's reading leaves aside); in both the chat's first
// user message is the program's <session_context> block.
Copy Planted(const std::string& name, const std::string& text) {
  // Turns the text into the inside of a JSON string: dump() escapes and quotes it, and substr cuts
  // off the two quotes. A text of a, newline, b dumps to six characters, and the middle four, with
  // the newline as \n, remain. The result can replace part of a string in a record without
  // breaking the record or its line.
  const std::string escaped = [&] {
    std::string q = nlohmann::json(text).dump();
    return q.substr(1, q.size() - 2);
  }();
  auto replace_in = [&](const std::string& path, const std::string& from) {
    std::string body = ReadText(path);
    size_t n = 0;
    // The search resumes after the inserted text. Some cases plant a text that contains the
    // searched phrase itself, and starting again at the same place would find it forever.
    for (size_t at = body.find(from); at != std::string::npos; at = body.find(from, at + escaped.size())) {
      body.replace(at, from.size(), escaped);
      ++n;
    }
    // Without a match the fixture would keep its own first message, and the test would be judging
    // the wrong text.
    EXPECT_GT(n, 0u) << path;
    WriteText(path, body);
  };
  Copy c{name, nullptr, std::make_unique<TempDir>()};
  const TempDir& d = *c.dir;
  if (name == "claude-code") {
    // Only this one session file is written, not the whole tree, so a discovery can find at most
    // one session and its count tells whether the planted one was reported.
    WriteText(d / kClaudeFile, ReadText(Fixtures("claude/projects/" + kClaudeFile)));
    replace_in(d / kClaudeFile, "call the echo tool");
    auto a = std::make_unique<claudecode::Adapter>();
    a->ProjectsRoot = d.path;
    c.adapter = std::move(a);
  } else if (name == "codex") {
    WriteText(d / kCodexFile, ReadText(Fixtures("codex/sessions/" + kCodexFile)));
    replace_in(d / kCodexFile, "call the echo tool");
    auto a = std::make_unique<codex::Adapter>();
    a->SessionsRoot = d.path;
    c.adapter = std::move(a);
  } else if (name == "gemini" || name == "gemini-log") {
    CopyTree(Fixtures("gemini/tmp/project"), d / "project");
    replace_in(d / kGeminiChat, "call the echo tool");
    // The two Gemini variants differ only here: one drops logs.json, the other plants the same
    // text in it, so both places agree on the first message.
    if (name == "gemini")
      sfs::remove(d / "project/logs.json");
    else
      replace_in(d / "project/logs.json", "call the echo tool");
    auto a = std::make_unique<gemini::Adapter>();
    a->TmpRoot = d.path;
    c.adapter = std::move(a);
  } else if (name == "opencode") {
    sfs::copy_file(Fixtures("opencode/opencode.db"), d / "opencode.db");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((d / "opencode.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    // The text is bound as a parameter, so quotes in it cannot end the SQL literal. It is the
    // escaped form because it lands inside JSON stored in the column.
    EXPECT_EQ(sqlite3_prepare_v2(db, "UPDATE part SET data = replace(data, 'call the echo tool', ?)", -1, &q, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(q, 1, escaped.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    EXPECT_GT(sqlite3_changes(db), 0);
    // The statement must be finalized first: sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(q);
    sqlite3_close(db);
    auto a = std::make_unique<opencode::Adapter>();
    a->DBPath = d / "opencode.db";
    c.adapter = std::move(a);
  } else {
    WriteText(d / kPiFile, ReadText(Fixtures("pi/sessions/" + kPiFile)));
    // This fixture opens with a different user message from the others, hence the other phrase to
    // replace.
    replace_in(d / kPiFile, "hello n3131316342");
    auto a = std::make_unique<pidev::Adapter>();
    a->SessionsRoot = d.path;
    c.adapter = std::move(a);
  }
  return c;
}

}  // namespace

// A session that one of our own prompts opened is not the user's work: no
// program's discovery reports it, whichever way it stores the first message.
TEST(MetaSession, NoProgramDiscoversTheSessionsOurPromptsOpened) {
  const std::string pad(1000, 'x');
  const std::string context =
      "<session_context>\nThis is the Gemini CLI. We are setting up the context for our chat.\n"
      "Today's date is Tuesday, December 15, 2026.\n</session_context>\n\n";
  struct Case {
    std::string first_user_text;
    bool discovered;
  };
  // In the last case the opening starts 900 bytes after the block, but about 1050 bytes into the
  // whole text, since the block takes some 150. It is recognised only if the block is skipped
  // before counting. In the second case it starts at offset 1000, just outside the window.
  std::vector<Case> cases = {
      {"call the echo tool", true},
      {pad + std::string(metasession::kDistillOpening), true},  // past the first 1000 bytes
      {context + "call the echo tool", true},
      // Counted from the end of the block: within 1000 bytes only then.
      {context + pad.substr(0, 900) + std::string(metasession::kDistillOpening), false},
  };
  // Each opening is followed by more text, as in a real prompt, so a match cannot depend on the
  // message being equal to the opening.
  for (auto opening : {metasession::kDistillOpening, metasession::kClusterOpening, metasession::kHandoffOpening,
                       metasession::kChatOpening, metasession::kSynthOpening})
    cases.push_back({std::string(opening) + "\n\nResto do prompt.", false});
  for (const char* name : {"claude-code", "codex", "gemini", "gemini-log", "opencode", "pidev"}) {
    for (const auto& c : cases) {
      // Codex passes over user messages that start with "<" (its own
      // context), so a leading block there is never the user's first text.
      if (name == std::string("codex") && c.first_user_text[0] == '<') continue;
      // A fresh copy for each text, because planting consumes the phrase it replaces.
      Copy planted = Planted(name, c.first_user_text);
      auto found = planted.adapter->DiscoverSessions(0);
      ASSERT_TRUE(found) << name;
      // Leaving a session out gives an empty result, not an error, which is why success is
      // asserted first.
      EXPECT_EQ(found->size(), c.discovered ? 1u : 0u) << name << ": " << c.first_user_text.substr(0, 60);
      auto files = dynamic_cast<const FileSource&>(*planted.adapter).ListSourceFiles();
      ASSERT_TRUE(files) << name;
      std::vector<std::string> paths;
      for (const auto& f : *files) paths.push_back(f.Path);
      // The importer's route, listing and then reading the files, must leave out the same sessions
      // as discovery does.
      EXPECT_EQ(dynamic_cast<const FileSource&>(*planted.adapter).DiscoverInFiles(paths)->size(), found->size())
          << name;
    }
  }
}

TEST(MetaSession, RecognisesEveryOpeningPastALeadingContextBlock) {
  const std::string context = "<session_context>\nos: linux\n</session_context>";
  // An opening placed after these 990 bytes starts inside the 1000-byte window but has only 10
  // bytes left in it. The expected false shows that the opening must fit in whole, not merely
  // begin there.
  const std::string pad(990, 'x');
  struct Case {
    std::string text;
    bool want;
  };
  // A block that is never closed is not skipped: the text is searched from its start, and the
  // opening at byte 31 is found. A block after other text is not skipped either, so its 46 bytes
  // count along with the padding. A block with nothing after it matches nothing.
  std::vector<Case> cases = {
      {context + "\n" + std::string(metasession::kChatOpening), true},
      {"  \n" + context + "\n\n" + pad + std::string(metasession::kSynthOpening), false},  // 1000 bytes after the block
      {context + pad.substr(0, 900) + std::string(metasession::kSynthOpening), true},
      {"<session_context>\nnever closed " + std::string(metasession::kClusterOpening), true},
      {"texto\n" + context + pad + std::string(metasession::kDistillOpening), false},  // a block not leading stays
      {context, false},
      {"Você é o assistente do Chat", false},
  };
  for (auto opening : {metasession::kDistillOpening, metasession::kClusterOpening, metasession::kHandoffOpening,
                       metasession::kChatOpening, metasession::kSynthOpening}) {
    // Both edges for each opening: alone at the very start, and pushed so far that it no longer
    // fits.
    cases.push_back({std::string(opening), true});
    cases.push_back({pad + std::string(opening), false});
  }
  for (const auto& c : cases) EXPECT_EQ(metasession::IsKelvraMeta(c.text), c.want) << c.text.substr(0, 80);

  // The white space after the block and at the end of the text goes too, leaving just "hello". A
  // text without a block comes back as it was.
  EXPECT_EQ(metasession::SkipSessionContext(context + "\n  hello "), "hello");
  EXPECT_EQ(metasession::SkipSessionContext("hello"), "hello");
}
