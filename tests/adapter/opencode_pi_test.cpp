// The opencode and pi adapters: transcripts with tool calls, usage and
// models, titles, discovery, the folders to watch and how a failed model
// call ends a headless run, on files the real programs wrote, small files
// with the awkward cases and the fake programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "adapter/transcript_table.h"
#include "core/rfc3339.h"
#include "support/fakes.h"

using namespace kelvra;
using namespace kelvra::adapter;
using namespace testing_adapter;

namespace {

const std::string kOpencodeSession = "ses_d887f45e9ffeV0uz6qiyUUc5mD";
const std::string kPiHello = "--home-dev-project--/2026-12-15T02-21-01-421Z_01a27780-d46c-7290-a0c9-5a494e56ee74.jsonl";
const std::string kPiRead = "--home-dev-project--/2026-12-18T00-27-37-993Z_01a2868c-1888-73a1-8d81-97b9251957a7.jsonl";
const std::string kPiReadMissing =
    "--home-dev-project--/2026-12-18T00-27-46-008Z_01a2868c-37cd-7273-a7b0-b7bb27e45c4a.jsonl";
const std::string kPiTitle = "--home-dev-other--/2026-12-15T03-00-00-000Z_title.jsonl";
const std::string kPiNamed = "--home-dev-other--/2026-12-16T10-00-00-000Z_named.jsonl";

int64_t Ms(const char* rfc3339) { return *ParseRFC3339Ms(rfc3339); }

void SetMtime(const std::string& path, int64_t ms) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
  ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

std::vector<std::string> Refs(const std::vector<ExternalSession>& ss) {
  std::vector<std::string> out;
  for (auto& s : ss) out.push_back(s.ExternalRef);
  return out;
}

// An opencode database in `dir` made from one of the SQL fixtures.
std::string MakeDb(const TempDir& dir, const std::string& sql_fixture) {
  std::string path = dir / "opencode.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, ReadText(Fixtures("opencode/" + sql_fixture)).c_str(), nullptr, nullptr, &err), SQLITE_OK)
      << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return path;
}

// One expected transcript event, with the model it carries (only the first
// event of a model reply carries one, with the reply's usage).
using Want = WantEvent;

// What a whole session used, and the models that wrote it.
struct UsageAndModels : Usage {
  std::set<std::string> models;
};

struct TranscriptCase {
  std::string label;
  Partial<std::vector<TranscriptEvent>> got;
  std::vector<Want> want;
  UsageAndModels usage;
};

void Check(const TranscriptCase& c) {
  SCOPED_TRACE(c.label);
  ASSERT_TRUE(c.got.status) << c.got.status.error().Text();
  const auto& got = c.got.Value;
  ASSERT_EQ(got.size(), c.want.size());
  ExpectEvents(got, c.want, c.label);
  std::map<std::string, std::string> calls;  // call id -> tool
  for (size_t i = 0; i < got.size(); ++i) {
    const TranscriptEvent& g = got[i];
    EXPECT_EQ(g.Model, c.want[i].model) << "#" << i;
    EXPECT_GT(g.CreatedAt, 0) << "#" << i;
    // A result answers a call made before it, under the same name.
    if (g.Kind == kKindToolCall && !g.CallID.empty()) calls[g.CallID] = g.Tool;
    if (g.Kind == kKindToolResult && !g.CallID.empty()) {
      ASSERT_TRUE(calls.count(g.CallID)) << "#" << i << ": " << g.CallID;
      EXPECT_EQ(calls[g.CallID], g.Tool) << "#" << i;
    }
  }
  Usage u = SumUsage(got);
  EXPECT_EQ(u.in, c.usage.in);
  EXPECT_EQ(u.out, c.usage.out);
  EXPECT_EQ(u.cache_read, c.usage.cache_read);
  EXPECT_EQ(u.cache_write, c.usage.cache_write);
  std::set<std::string> models;
  for (const auto& e : got)
    if (!e.Model.empty()) models.insert(e.Model);
  EXPECT_EQ(models, c.usage.models);
}

constexpr auto kText = kKindText;
constexpr auto kThinking = kKindThinking;
constexpr auto kCall = kKindToolCall;
constexpr auto kResult = kKindToolResult;

}  // namespace

TEST(Opencode, TranscriptsHoldToolCallsResultsUsageAndModels) {
  TempDir tools_dir, awkward_dir;
  opencode::Adapter real, tools, awkward;
  real.DBPath = Fixtures("opencode/opencode.db");
  tools.DBPath = MakeDb(tools_dir, "tools.sql");
  awkward.DBPath = MakeDb(awkward_dir, "awkward.sql");
  auto read = [](const opencode::Adapter& a, const std::string& id) {
    return a.ReadTranscript(SessionRef{"opencode", id, ""});
  };
  const TranscriptCase cases[] = {
      {"the program's own session",
       read(real, kOpencodeSession),
       {{"user", kText, "", false, "call the echo tool", ""},
        {"assistant", kCall, "x_echo", false, R"({"text":"n152565821"})", "stub-model"},
        {"tool", kResult, "x_echo", false, "echo: n152565821", ""},
        {"assistant", kText, "", false, "FINAL | tool said: echo: n152565821", "stub-model"}},
       {20, 10, 0, 0, {"stub-model"}}},
      // Reasoning counts as output; a running call has no result yet; text
      // parts in a row are one event.
      {"a failed and a running call",
       read(tools, "ses_tools"),
       {{"user", kText, "", false, "read the file missing.txt", ""},
        {"assistant", kThinking, "", false, "the user wants a file", "stub-model"},
        {"assistant", kText, "", false, "Reading it.", ""},
        {"assistant", kCall, "read", false, R"({"path":"missing.txt"})", ""},
        {"tool", kResult, "read", true, "SchemaError(Missing key\n  at [\"filePath\"])", ""},
        {"assistant", kCall, "bash", false, R"({"command":"ls  -la","description":"Lists files"})", ""},
        {"assistant", kText, "", false, "invalid arguments\nsecond part", "other-model"}},
       {110, 30, 300, 7, {"stub-model", "other-model"}}},
      // Malformed messages and parts are passed over; a tool part without
      // a state is a call with no input.
      {"awkward rows",
       read(awkward, "ses_null"),
       {{"user", kText, "", false, "hello there", ""},
        {"assistant", kThinking, "", false, "thinking first", ""},
        {"assistant", kCall, "bash", false, "{}", ""},
        {"assistant", kText, "", false, "then answering", ""}},
       {11, 7, 0, 0, {}}},
  };
  for (const auto& c : cases) Check(c);

  // Exact texts: the user's message trimmed, the call's id on both sides.
  const auto& events = cases[0].got.Value;
  EXPECT_EQ(cases[1].got.Value[0].Content, "read the file missing.txt");
  EXPECT_EQ(events[1].CallID, "call_stubmxo2rj0yg");
  EXPECT_EQ(events[2].CallID, "call_stubmxo2rj0yg");
  EXPECT_EQ(events[1].Content, R"({"text":"n152565821"})");
  EXPECT_EQ(events[0].CreatedAt, 1797301255216);
  EXPECT_EQ(events[3].CreatedAt, 1797301259169);
  // The first event of the awkward reply carries its tokens without a model.
  EXPECT_EQ(cases[2].got.Value[1].TokensIn, 11);
  EXPECT_EQ(cases[2].got.Value[1].TokensOut, 7);

  EXPECT_TRUE(read(real, "ses_unknown").Value.empty());
}

TEST(Opencode, TitlesAreTheProgramsOwnAndPlaceholdersAreNone) {
  TempDir tools_dir, awkward_dir;
  struct Case {
    std::string db;
    std::vector<std::pair<std::string, std::string>> titles;  // ref, title, newest first
  };
  const Case cases[] = {
      {Fixtures("opencode/opencode.db"), {{kOpencodeSession, "FINAL"}}},
      {MakeDb(tools_dir, "tools.sql"),
       {{"ses_tools", ""}, {"ses_child", ""}, {"ses_lookalike", "New session - notes"}}},
      {MakeDb(awkward_dir, "awkward.sql"), {{"ses_null", ""}, {"ses_quiet", "no user message"}}},  // null: none
  };
  for (const auto& c : cases) {
    opencode::Adapter a;
    a.DBPath = c.db;
    auto found = a.DiscoverSessions(0);
    ASSERT_TRUE(found) << c.db << ": " << found.error().Text();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : *found) got.emplace_back(s.ExternalRef, s.Title);
    EXPECT_EQ(got, c.titles) << c.db;
  }
}

TEST(Opencode, DiscoveryOfTheProgramsDatabase) {
  opencode::Adapter a;
  a.DBPath = Fixtures("opencode/opencode.db");
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Adapter, "opencode");
  EXPECT_EQ((*found)[0].Dir, "/home/dev/project");
  EXPECT_EQ((*found)[0].StartedAt, 1797301254678);
  EXPECT_EQ((*found)[0].UpdatedAt, 1797301259303);

  TempDir dir;
  a.DBPath = MakeDb(dir, "awkward.sql");
  std::vector<std::pair<int, int>> calls;
  auto awkward = a.DiscoverSessionsProgress(0, [&](int d, int t) { calls.emplace_back(d, t); });
  ASSERT_TRUE(awkward);
  // Newest first; our own headless run is left out.
  EXPECT_EQ(Refs(*awkward), (std::vector<std::string>{"ses_null", "ses_quiet"}));
  EXPECT_EQ((*awkward)[0].Dir, "");
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 2}, {2, 2}}));
  EXPECT_EQ(Refs(*a.DiscoverSessions(4000)), std::vector<std::string>{"ses_null"});
}

TEST(Opencode, SessionsStillInTheWriteAheadLogAreRead) {
  TempDir dir;
  opencode::Adapter a;
  a.DBPath = MakeDb(dir, "awkward.sql");
  // The program keeps its database in WAL mode and has not checkpointed the
  // newest session yet: it lives only in the -wal file while the program runs.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(a.DBPath.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(writer,
                   "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                   "INSERT INTO session VALUES ('ses_wal', '/w', 'only in the log', 1000, 9000);"
                   "INSERT INTO message VALUES ('w1', 'ses_wal', 10, '{\"role\":\"user\",\"time\":{\"created\":10}}');"
                   "INSERT INTO part VALUES ('wp1', 'w1', '{\"type\":\"text\",\"text\":\"fresh\"}');",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  ASSERT_GT(sfs::file_size(a.DBPath + "-wal"), 0u);
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(Refs(*found), (std::vector<std::string>{"ses_wal", "ses_null", "ses_quiet"}));
  auto t = a.ReadTranscript(SessionRef{"opencode", "ses_wal", ""});
  ASSERT_TRUE(t.status);
  ASSERT_EQ(t.Value.size(), 1u);
  EXPECT_EQ(t.Value[0].Content, "fresh");
  sqlite3_close(writer);
}

TEST(Opencode, LockedMissingAndMalformedDatabases) {
  TempDir dir;
  opencode::Adapter a;
  a.DBPath = MakeDb(dir, "awkward.sql");
  // The program holds a write lock: reading still works, and nothing is written.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(a.DBPath.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE session SET title='x' WHERE id='ses_quiet';", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  auto locked = a.DiscoverSessions(0);
  EXPECT_TRUE(locked) << (locked ? "" : locked.error().Text());
  sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(writer);

  // No database yet (opencode never used): no sessions, and none is created.
  a.DBPath = dir / "missing.db";
  auto none = a.DiscoverSessions(0);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(sfs::exists(dir / "missing.db"));
  EXPECT_FALSE(a.ReadTranscript(SessionRef{"opencode", "x", ""}).status);

  WriteText(dir / "garbage.db", std::string(8192, 'g'));
  a.DBPath = dir / "garbage.db";
  EXPECT_FALSE(a.DiscoverSessions(0));
  EXPECT_FALSE(a.ReadTranscript(SessionRef{"opencode", "x", ""}).status);

  WriteText(dir / "empty.db", "");
  a.DBPath = dir / "empty.db";  // no tables
  EXPECT_FALSE(a.DiscoverSessions(0));
  EXPECT_FALSE(a.ReadTranscript(SessionRef{"opencode", "x", ""}).status);
}

TEST(Pi, TranscriptsHoldToolCallsResultsUsageAndModels) {
  pidev::Adapter a;
  auto read = [&](const std::string& rel) {
    return a.ReadTranscript(SessionRef{"pidev", "", Fixtures("pi/sessions/" + rel)});
  };
  const TranscriptCase cases[] = {
      {"one prompt, one answer",
       read(kPiHello),
       {{"user", kText, "", false, "hello n3131316342", ""}, {"assistant", kText, "", false, "FINAL", "stub-model"}},
       {10, 5, 0, 0, {"stub-model"}}},
      {"the read tool",
       read(kPiRead),
       {{"user", kText, "", false, "read the file hello.txt", ""},
        {"assistant", kCall, "read", false, R"({"path":"hello.txt"})", "stub-model"},
        {"tool", kResult, "read", false, "hello from the file\n", ""},
        {"assistant", kText, "", false, "FINAL | tool said: hello from the file", "stub-model"}},
       {20, 10, 0, 0, {"stub-model"}}},
      {"the read tool failing",
       read(kPiReadMissing),
       {{"user", kText, "", false, "read the file missing.txt", ""},
        {"assistant", kCall, "read", false, R"({"path":"missing.txt"})", "stub-model"},
        {"tool", kResult, "read", true, "ENOENT: no such file or directory, access '/home/dev/project/missing.txt'",
         ""},
        {"assistant", kText, "", false, "FINAL | tool said: ENOENT", "stub-model"}},
       {20, 10, 0, 0, {"stub-model"}}},
      // An image-only user message and a custom role give nothing; a result
      // with neither name nor call id keeps no tool.
      {"awkward messages",
       read(kPiTitle),
       {{"user", kText, "", false, "  ÁéÍõÚçÃêÔà", ""},
        {"tool", kResult, "", false, "tool output", ""},
        {"assistant", kThinking, "", false, "hidden", ""},
        {"assistant", kText, "", false, "line one\nline two", ""}},
       {12, 4, 0, 0, {}}},
      // One reply with reasoning, text and two calls; a result without its
      // tool's name gets it from the call; an image result is described,
      // not copied; a failed model call (no content) gives nothing.
      {"several calls in one reply",
       read(kPiNamed),
       {{"user", kText, "", false, "show me the logo", ""},
        {"assistant", kThinking, "", false, "look at it first", "claude-x"},
        {"assistant", kText, "", false, "Looking.", ""},
        {"assistant", kCall, "read", false, R"({"path":"logo.png"})", ""},
        {"assistant", kCall, "bash", false, R"({"command":"false","timeout":5})", ""},
        {"tool", kResult, "read", false, R"({"type":"image","mimeType":"image/png"})", ""},
        {"tool", kResult, "bash", true, "(no output)\nCommand exited with code 1", ""}},
       {3, 7, 100, 20, {"claude-x"}}},
  };
  for (const auto& c : cases) Check(c);

  const auto& named = cases[4].got.Value;
  EXPECT_EQ(named[3].CallID, "c1");
  EXPECT_EQ(named[6].CallID, "c2");
  EXPECT_EQ(named[1].CreatedAt, Ms("2026-12-16T10:00:02.000Z"));
  EXPECT_EQ(cases[3].got.Value[0].Content.substr(0, 2), "  ");  // untrimmed
  EXPECT_EQ(cases[4].got.Value[5].Content, R"({"type":"image","mimeType":"image/png"})");

  EXPECT_FALSE(a.ReadTranscript(SessionRef{"pidev", "", "/nonexistent/x.jsonl"}).status);
}

TEST(Pi, DiscoveryTitlesAreTheNamesTheUserGave) {
  TempDir tmp;
  CopyTree(Fixtures("pi/sessions"), tmp.path);
  pidev::Adapter a;
  a.SessionsRoot = tmp.path;
  auto found = a.DiscoverSessions(0);
  ASSERT_TRUE(found);
  // The file whose first line is not a header is not a session.
  EXPECT_EQ(Refs(*found),
            (std::vector<std::string>{"pi-title", "pi-named", "01a27780-d46c-7290-a0c9-5a494e56ee74",
                                      "01a2868c-1888-73a1-8d81-97b9251957a7", "01a2868c-37cd-7273-a7b0-b7bb27e45c4a"}));
  for (const auto& s : *found) {
    EXPECT_EQ(s.Adapter, "pidev");
    // Only a name given in the program counts (the latest, trimmed); never the id.
    EXPECT_EQ(s.Title, s.ExternalRef == "pi-named" ? "logo review" : "") << s.ExternalRef;
  }
  const auto& titled = (*found)[0];
  EXPECT_EQ(titled.Dir, "/home/dev/other");
  EXPECT_EQ(titled.StartedAt, Ms("2026-12-15T03:00:00.000Z"));
  struct stat st {};
  ::stat(titled.Path.c_str(), &st);
  EXPECT_EQ(titled.UpdatedAt, st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
  EXPECT_EQ((*found)[3].Dir, "/home/dev/project");

  SetMtime(titled.Path, 1000);
  auto since = a.DiscoverSessions(2000);
  ASSERT_TRUE(since);
  EXPECT_EQ(since->size(), found->size() - 1);

  // The names a session was given, in order: the last one counts, and a
  // blank one takes the name away.
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"first", "second"}, "second"},
      {{"first", "   "}, ""},
      {{" spaced "}, "spaced"},
  };
  TempDir root;
  a.SessionsRoot = root.path;
  for (const auto& c : cases) {
    std::string body = R"({"type":"session","version":3,"id":"s","timestamp":"2026-12-16T10:00:00.000Z","cwd":"/w"})"
                       "\n"
                       R"({"type":"message","id":"a","message":{"role":"user","content":"the first words"}})"
                       "\n";
    for (const auto& n : c.names)
      body += R"({"type":"session_info","id":"i","name":)" + nlohmann::json(n).dump() + "}\n";
    WriteText(root / "--w--/s.jsonl", body);
    auto one = a.DiscoverSessions(0);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].Title, c.want) << body;
  }
}

TEST(WatchRoots, OpencodeAndPi) {
  opencode::Adapter oc;
  oc.DBPath = "/data/oc/opencode.db";
  pidev::Adapter pi;
  pi.SessionsRoot = "/data/pi/sessions";
  struct Case {
    const Adapter* adapter;
    std::string dir;
    std::vector<std::string> suffixes;
    bool recursive;
  };
  const Case cases[] = {
      {&oc, "/data/oc", {"opencode.db", "opencode.db-wal"}, false},
      {&pi, "/data/pi/sessions", {".jsonl"}, true},
  };
  for (const auto& c : cases) {
    auto roots = c.adapter->WatchRoots();
    ASSERT_EQ(roots.size(), 1u) << c.adapter->ID();
    EXPECT_EQ(roots[0].Dir, c.dir) << c.adapter->ID();
    EXPECT_EQ(roots[0].Suffixes, c.suffixes) << c.adapter->ID();
    EXPECT_EQ(roots[0].Recursive, c.recursive) << c.adapter->ID();
  }

  // By default the program's own folders.
  TempDir home;
  EnvGuard env;
  env.Set("HOME", home.path);
  EXPECT_EQ(opencode::Adapter().WatchRoots().at(0).Dir, home / ".local/share/opencode");
  EXPECT_EQ(pidev::New().WatchRoots().at(0).Dir, home / ".pi/agent/sessions");
  EXPECT_EQ(pidev::Adapter().WatchRoots().at(0).Dir, home / ".pi/agent/sessions");
}

// A model call that fails is never taken for an answer: the run fails with
// the program's own message, whether it exits 1 (opencode) or 0 (pi).
TEST(Headless, OpencodeAndPiFailWithTheModelsError) {
  TempDir record;
  EnvGuard env;
  UseFakes(env, record.path);
  opencode::Adapter oc;
  pidev::Adapter pi = pidev::New();
  struct Case {
    const Adapter* adapter;
    std::string error;  // what the scripted model fails with
    std::string want;
    std::string session;
  };
  const Case cases[] = {
      {&oc, "Cannot connect to API: ECONNREFUSED: Unable to connect. Is the computer able to access the url?",
       "exit status 1: Cannot connect to API: ECONNREFUSED: Unable to connect. Is the computer able to access the url?",
       "ses_d862ffc32ffeFJGCM1Weae5r0p"},
      {&pi, "Connection error.", "o modelo falhou: Connection error.", "01a279d1-1dff-77aa-8fea-f3692f11dca4"},
  };
  for (const auto& c : cases) {
    env.Set("FAKE_ANSWER_CMD", "echo '" + c.error + "'; exit 1");
    std::vector<std::string> ids;
    HeadlessOpts opts;
    opts.OnSessionID = [&](const std::string& id) { ids.push_back(id); };
    auto out = c.adapter->RunHeadless({}, "p", opts);
    ASSERT_FALSE(out.status) << c.adapter->ID();
    EXPECT_EQ(out.status.error().Text(), c.want) << c.adapter->ID();
    EXPECT_NE(out.Value.find(c.error), std::string::npos) << c.adapter->ID();  // the raw output
    EXPECT_EQ(ids, std::vector<std::string>{c.session}) << c.adapter->ID();    // the run is still ours
  }

  // Tool calls before the answer leave the answer as it was.
  env.Unset("FAKE_ANSWER_CMD");
  env.Set("FAKE_TOOL", "read");
  env.Set("FAKE_ANSWER", "the answer");
  for (const Adapter* a : {static_cast<const Adapter*>(&oc), static_cast<const Adapter*>(&pi)}) {
    auto out = a->RunHeadless({}, "p", HeadlessOpts{});
    ASSERT_TRUE(out.status) << a->ID() << ": " << out.status.error().Text();
    EXPECT_EQ(out.Value, "the answer") << a->ID();
  }
}

// The error each program prints, in the shapes the real programs print (cut
// down); none when the run ended well.
TEST(Headless, OpencodeAndPiErrorShapes) {
  using Parse = std::optional<std::string> (*)(const std::string&);
  const std::string usage = R"("usage":{"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"totalTokens":0})";
  auto pi_end = [&](const std::string& rest) {
    return R"({"type":"message_end","message":{"role":"assistant","content":[],"model":"stub-model",)" + usage + "," +
           rest + "}}\n";
  };
  struct Case {
    const char* program;
    Parse parse;
    std::string output;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"opencode", opencode::ExtractError,
       R"({"type":"error","timestamp":1797553766597,"sessionID":"ses_d797344b2ffe285P6G9YcUu5iQ","error":{"name":"APIError","data":{"message":"Cannot connect to API: ECONNREFUSED","isRetryable":true,"metadata":{"url":"http://127.0.0.1:44063/v1/chat/completions"}}}})"
       "\n",
       "Cannot connect to API: ECONNREFUSED"},
      {"opencode", opencode::ExtractError,
       "{\"type\":\"step_start\",\"sessionID\":\"s\"}\n{\"type\":\"error\",\"sessionID\":\"s\",\"error\":{\"name\":"
       "\"MessageOutputLengthError\",\"data\":{}}}\n",
       "MessageOutputLengthError"},
      {"opencode", opencode::ExtractError, "{\"type\":\"error\"}\n", ""},
      {"opencode", opencode::ExtractError,
       "{\"type\":\"text\",\"sessionID\":\"s\",\"part\":{\"type\":\"text\",\"text\":\"{\\\"type\\\":\\\"error\\\"}\"}}"
       "\n",
       std::nullopt},
      {"opencode", opencode::ExtractError, "not json at all\n", std::nullopt},
      {"pi", pidev::ExtractError,
       "{\"type\":\"session\",\"version\":3,\"id\":\"01a2868c\"}\n" +
           pi_end(R"("stopReason":"error","timestamp":1,"errorMessage":"Connection error.")") +
           "{\"type\":\"auto_retry_end\",\"success\":false,\"attempt\":3,\"finalError\":\"Connection error.\"}\n",
       "Connection error."},
      // A retry that worked: the last reply counts.
      {"pi", pidev::ExtractError,
       pi_end(R"("stopReason":"error","errorMessage":"Connection error.")") + pi_end(R"("stopReason":"stop")"),
       std::nullopt},
      {"pi", pidev::ExtractError, pi_end(R"("stopReason":"aborted")"), ""},
      {"pi", pidev::ExtractError,
       "{\"type\":\"message_end\",\"message\":{\"role\":\"user\",\"content\":\"hi\",\"stopReason\":\"error\"}}\n",
       std::nullopt},
      {"pi", pidev::ExtractError, "{\"type\":\"agent_end\"}\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.output), c.want) << c.program << ": " << c.output.substr(0, 80);
}

// The fakes store their runs as the real programs do, tool calls included,
// so that what the adapters read back is what a real run leaves.
TEST(Headless, OpencodeAndPiFakesStoreTheirSessions) {
  TempDir record, home, work;
  EnvGuard env;
  UseFakes(env, record.path);
  env.Set("HOME", home.path);
  env.Unset("XDG_DATA_HOME");
  env.Unset("PI_CODING_AGENT_SESSION_DIR");
  env.Set("FAKE_TOOL", "x_echo");
  env.Set("FAKE_TOOL_INPUT", R"({"text": "n1"})");
  env.Set("FAKE_TOOL_OUTPUT", "tool broke");
  env.Set("FAKE_TOOL_ERROR", "1");
  env.Set("FAKE_ANSWER", "FINAL");
  HeadlessOpts in_work;
  in_work.WorkingDir = work.path;

  opencode::Adapter oc;
  ASSERT_TRUE(oc.RunHeadless({}, "call the echo tool", in_work).status);
  auto oc_found = oc.DiscoverSessions(0);
  ASSERT_TRUE(oc_found) << oc_found.error().Text();
  ASSERT_EQ(oc_found->size(), 1u);
  EXPECT_EQ((*oc_found)[0].Dir, work.path);
  EXPECT_EQ((*oc_found)[0].Title, "FINAL");
  Check({"opencode",
         oc.ReadTranscript(SessionRef{"opencode", (*oc_found)[0].ExternalRef, ""}),
         {{"user", kText, "", false, "call the echo tool", ""},
          {"assistant", kCall, "x_echo", false, R"({"text":"n1"})", "stub-model"},
          {"tool", kResult, "x_echo", true, "tool broke", ""},
          {"assistant", kText, "", false, "FINAL", "stub-model"}},
         {20, 10, 0, 0, {"stub-model"}}});

  pidev::Adapter pi = pidev::New();
  env.Unset("FAKE_TOOL_ERROR");
  env.Set("FAKE_TOOL_OUTPUT", "echo: n1");
  ASSERT_TRUE(pi.RunHeadless({}, "call the echo tool", in_work).status);
  auto pi_found = pi.DiscoverSessions(0);
  ASSERT_TRUE(pi_found);
  ASSERT_EQ(pi_found->size(), 1u);
  EXPECT_EQ((*pi_found)[0].Dir, work.path);
  EXPECT_EQ((*pi_found)[0].Title, "");
  Check({"pi",
         pi.ReadTranscript(SessionRef{"pidev", "", (*pi_found)[0].Path}),
         {{"user", kText, "", false, "call the echo tool", ""},
          {"assistant", kCall, "x_echo", false, R"({"text":"n1"})", "stub-model"},
          {"tool", kResult, "x_echo", false, "echo: n1", ""},
          {"assistant", kText, "", false, "FINAL", "stub-model"}},
         {20, 10, 0, 0, {"stub-model"}}});

  // A failed model call leaves the user's message and no answer.
  env.Unset("FAKE_TOOL");
  env.Set("FAKE_ANSWER_CMD", "echo 'Connection error.'; exit 1");
  env.Set("FAKE_SESSION_ID", "ses_failed");
  EXPECT_FALSE(oc.RunHeadless({}, "this fails", in_work).status);
  auto failed = oc.ReadTranscript(SessionRef{"opencode", "ses_failed", ""});
  ASSERT_TRUE(failed.status);
  ASSERT_EQ(failed.Value.size(), 1u);
  EXPECT_EQ(failed.Value[0].Content, "this fails");
  EXPECT_EQ((*oc.DiscoverSessions(0))[0].Title, "");  // still the program's placeholder
}
