// The import of the CLIs' own sessions, over copies of files the real
// programs wrote: first and repeated passes, sessions that grow, our own
// headless runs left out, projects by exact folder, passes one at a time.
#include "importer/importer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "adapter/claudecode/claudecode.h"
#include "adapter/codex/codex.h"
#include "adapter/gemini/gemini.h"
#include "adapter/opencode/opencode.h"
#include "adapter/pidev/pidev.h"
#include "adapter/registry.h"
#include "bus/bus.h"
#include "core/text.h"
#include "importer/passes.h"
#include "metasession/meta.h"
#include "store/headless_sessions.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/store.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

using namespace kelvra;
namespace sfs = std::filesystem;
using testing_adapter::Fixtures;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void ExecSQL(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// One CLI: its adapter over a private copy of its fixture store.
struct Cli {
  std::string id;
  std::string fixture;  // folder under tests/fixtures
  std::function<std::shared_ptr<adapter::Adapter>(const std::string& root)> make;
  std::string first_words;  // the title of the session the real program wrote
  std::string real_ref;     // that session's reference
};

void PrintTo(const Cli& c, std::ostream* os) { *os << c.id; }

const Cli kClis[] = {
    {"claude-code", "claude",
     [](const std::string& root) {
       auto a = std::make_shared<adapter::claudecode::Adapter>();
       a->ProjectsRoot = root + "/projects";
       return a;
     },
     "call the echo tool", "b693caf5-b684-493e-adfa-072650734236"},
    {"codex", "codex",
     [](const std::string& root) {
       auto a = std::make_shared<adapter::codex::Adapter>();
       a->SessionsRoot = root + "/sessions";
       return a;
     },
     "call the echo tool", "01a27780-8495-74e3-b407-f734e4356e6d"},
    {"gemini", "gemini",
     [](const std::string& root) {
       auto a = std::make_shared<adapter::gemini::Adapter>();
       a->TmpRoot = root + "/tmp";
       return a;
     },
     "call the echo tool", "8a6af4a6-eaea-4086-af17-2e070c57b19a"},
    {"opencode", "opencode",
     [](const std::string& root) {
       auto a = std::make_shared<adapter::opencode::Adapter>();
       a->DBPath = root + "/opencode.db";
       return a;
     },
     "call the echo tool", "ses_d887f45e9ffeV0uz6qiyUUc5mD"},
    {"pidev", "pi",
     [](const std::string& root) {
       auto a = std::make_shared<adapter::pidev::Adapter>();
       a->SessionsRoot = root + "/sessions";
       return a;
     },
     "hello n3131316342", "01a27780-d46c-7290-a0c9-5a494e56ee74"},
};

class ImportTest : public ::testing::TestWithParam<Cli> {
 protected:
  void SetUp() override {
    root = tmp.File("store");
    sfs::copy(Fixtures(GetParam().fixture), root, sfs::copy_options::recursive);
    ad = GetParam().make(root);
    auto s = store::Store::Open(tmp.File("kelvra.db"));
    ASSERT_TRUE(s) << s.error().Text();
    st = std::move(*s);
    imp = std::make_unique<importer::Importer>(st.get(), &bus);
  }

  importer::AdapterReport Pass() { return imp->Import(*ad); }

  std::vector<store::Session> Imported() {
    auto all = store::ListSessions(*st, "");
    EXPECT_TRUE(all);
    return all ? *all : std::vector<store::Session>{};
  }

  int64_t Events(const std::string& id) { return *store::CountTranscriptEvents(*st, id); }

  // The session the real program wrote in the shared fixtures.
  adapter::ExternalSession Richest() {
    auto found = ad->DiscoverSessions(0);
    EXPECT_TRUE(found && !found->empty());
    for (auto& s : *found)
      if (s.ExternalRef == GetParam().real_ref) return s;
    ADD_FAILURE() << "no session " << GetParam().real_ref;
    return {};
  }

  // The file that holds the session: opencode's one database, or the
  // newest transcript in a session's folder (gemini).
  std::string SourceOf(const adapter::ExternalSession& s) const {
    if (GetParam().id == "opencode") return root + "/opencode.db";
    if (!sfs::is_directory(s.Path)) return s.Path;
    std::string newest;
    for (const auto& e : sfs::recursive_directory_iterator(s.Path))
      if (e.path().extension() == ".jsonl" && e.path().string() > newest) newest = e.path().string();
    return newest;
  }

  // Makes the session gain one event the way its program would: a line
  // appended to its file, or a message added to the database.
  void GrowByOneEvent(const adapter::ExternalSession& s) {
    adapter::SessionRef ref{GetParam().id, s.ExternalRef, s.Path};
    size_t before = ad->ReadTranscript(ref).Value.size();
    if (GetParam().id == "opencode") {
      ExecSQL(SourceOf(s), "CREATE TEMP TABLE m AS SELECT * FROM message WHERE session_id = '" + s.ExternalRef +
                               "' ORDER BY time_created LIMIT 1;"
                               "CREATE TEMP TABLE p AS SELECT * FROM part WHERE message_id = (SELECT id FROM m);"
                               "UPDATE m SET id = 'msg_zzzzgrown', time_created = time_created + 100000;"
                               "UPDATE p SET id = 'prt_zzzzgrown' || rowid, message_id = 'msg_zzzzgrown';"
                               "INSERT INTO message SELECT * FROM m; INSERT INTO part SELECT * FROM p;"
                               "UPDATE session SET time_updated = time_updated + 100000 WHERE id = '" +
                               s.ExternalRef + "';");
    } else {
      // The last line whose copy makes one more event, as a program appends.
      std::string file = SourceOf(s);
      std::string text = ReadAll(file);
      if (!text.empty() && text.back() != '\n') text += '\n';
      std::vector<std::string> lines;
      for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl - pos + 1));
        pos = nl + 1;
      }
      // Programs merge records that repeat an id: the copy gets a new one.
      auto renamed = [](std::string line) {
        for (std::string key : {"\"id\":\"", "\"uuid\":\""}) {
          size_t at = line.find(key);
          if (at == std::string::npos) continue;
          size_t end = line.find('"', at + key.size());
          line.replace(at + key.size(), end - at - key.size(), "grown-" + key.substr(1, 2));
        }
        return line;
      };
      bool grown = false;
      for (auto it = lines.rbegin(); it != lines.rend() && !grown; ++it) {
        for (const auto& line : {*it, renamed(*it)}) {
          if (grown) break;
          WriteAll(file, text + line);
          grown = ad->ReadTranscript(ref).Value.size() > before;
        }
      }
      ASSERT_TRUE(grown) << "no line of " << file << " adds an event";
    }
    ASSERT_GT(ad->ReadTranscript(ref).Value.size(), before);
  }

  TempDir tmp;
  std::string root;
  std::shared_ptr<adapter::Adapter> ad;
  std::unique_ptr<store::Store> st;
  bus::Bus bus;
  std::unique_ptr<importer::Importer> imp;
};

TEST_P(ImportTest, ImportsOnceThenOnlyWhatGrew) {
  auto first = Pass();
  ASSERT_EQ(first.Error, "");
  auto sessions = Imported();
  ASSERT_GT(first.Imported, 0);
  ASSERT_EQ(sessions.size(), static_cast<size_t>(first.Imported));
  auto rich = Richest();
  std::string id = *store::SessionIDByExternalRef(*st, rich.ExternalRef);
  auto sess = *store::GetSession(*st, id);
  EXPECT_EQ(sess.Mode, "observed");
  EXPECT_EQ(sess.Status, "ended");
  EXPECT_EQ(sess.Adapter, GetParam().id);
  EXPECT_EQ(sess.SourceDir, rich.Dir);
  // The program's own times, not the time of the import.
  if (rich.StartedAt) EXPECT_EQ(sess.CLIStartedAt, rich.StartedAt);
  if (rich.UpdatedAt) EXPECT_EQ(sess.CLIUpdatedAt, rich.UpdatedAt);
  auto events = ad->ReadTranscript({GetParam().id, rich.ExternalRef, rich.Path}).Value;
  ASSERT_EQ(Events(id), static_cast<int64_t>(events.size()));
  auto stored = *store::ListTranscriptEvents(*st, id);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(stored[i].Role, events[i].Role) << i;
    EXPECT_EQ(stored[i].Content, events[i].Content) << i;
  }

  // Nothing changed: nothing imported or appended.
  auto again = Pass();
  EXPECT_EQ(again.Error, "");
  EXPECT_EQ(again.Imported, 0);
  EXPECT_EQ(again.Updated, 0);
  EXPECT_EQ(Imported().size(), sessions.size());

  // Analysed, then the session grows: the new event is appended and the
  // session is pending again; nothing else changes.
  ASSERT_TRUE(store::MarkSessionAnalyzed(*st, id));
  GrowByOneEvent(rich);
  auto grown = Pass();
  EXPECT_EQ(grown.Error, "");
  EXPECT_EQ(grown.Imported, 0);
  EXPECT_EQ(grown.Updated, 1);
  EXPECT_EQ(Events(id), static_cast<int64_t>(events.size()) + 1);
  EXPECT_FALSE(store::GetSession(*st, id)->AnalyzedAt);
  auto last = store::ListTranscriptEvents(*st, id)->back();
  EXPECT_EQ(last.Seq, static_cast<int64_t>(events.size()) + 1);
  EXPECT_EQ(Imported().size(), sessions.size());
  EXPECT_EQ(Pass().Updated, 0);
}

TEST_P(ImportTest, LeavesOutSessionsOfOurOwnRuns) {
  auto rich = Richest();
  // Reported by the program when we ran it headless.
  ASSERT_TRUE(store::RememberHeadlessSession(*st, GetParam().id, rich.ExternalRef));
  auto rep = Pass();
  EXPECT_EQ(rep.Error, "");
  EXPECT_EQ(*store::SessionIDByExternalRef(*st, rich.ExternalRef), "");
  for (const auto& s : Imported()) EXPECT_NE(s.ExternalRef, rich.ExternalRef);
}

TEST_P(ImportTest, LeavesOutSessionsOpenedByOurPrompts) {
  auto rich = Richest();
  auto events = ad->ReadTranscript({GetParam().id, rich.ExternalRef, rich.Path}).Value;
  std::string first_user;
  for (const auto& e : events)
    if (e.Role == "user" && !e.Content.empty() && metasession::UserWords(e.Content).size() == e.Content.size()) {
      first_user = e.Content;
      break;
    }
  ASSERT_FALSE(first_user.empty());
  ASSERT_EQ(first_user.find('"'), std::string::npos);  // written as is inside the JSON
  std::string ours = std::string(metasession::kDistillOpening) + " Analise os transcripts";
  if (GetParam().id == "opencode") {
    ExecSQL(SourceOf(rich), "UPDATE part SET data = replace(data, '" + first_user + "', '" + ours + "');");
  } else {
    std::string file = SourceOf(rich);
    std::string text = ReadAll(file);
    for (size_t at; (at = text.find(first_user)) != std::string::npos;) text.replace(at, first_user.size(), ours);
    WriteAll(file, text);
  }
  auto rep = Pass();
  EXPECT_EQ(rep.Error, "");
  EXPECT_EQ(*store::SessionIDByExternalRef(*st, rich.ExternalRef), "");
}

TEST_P(ImportTest, GivesTheProjectOfTheExactFolder) {
  auto rich = Richest();
  ASSERT_FALSE(rich.Dir.empty());
  auto exact = store::CreateProject(*st, "exato", "");
  auto parent = store::CreateProject(*st, "pai", "");
  ASSERT_TRUE(store::AddProjectDir(*st, exact->ID, rich.Dir));
  ASSERT_TRUE(store::AddProjectDir(*st, parent->ID, sfs::path(rich.Dir).parent_path().string()));
  ASSERT_EQ(Pass().Error, "");
  std::string id = *store::SessionIDByExternalRef(*st, rich.ExternalRef);
  EXPECT_EQ(store::GetSession(*st, id)->ProjectID, exact->ID);
}

// Every session is titled by the user's first words (past the context the
// CLIs inject), never by an id.
TEST_P(ImportTest, TitlesSessionsByTheUsersFirstWords) {
  ASSERT_EQ(Pass().Error, "");
  for (const auto& s : Imported()) {
    EXPECT_FALSE(s.Title.empty()) << s.ExternalRef.value_or("");
    EXPECT_NE(s.Title, s.ExternalRef.value_or("")) << "titled by its id";
  }
  auto rich = Richest();
  std::string id = *store::SessionIDByExternalRef(*st, rich.ExternalRef);
  EXPECT_EQ(store::GetSession(*st, id)->Title, GetParam().first_words);
}

// Sessions join the project whose directory holds their folder most
// closely, whenever the directories change, and leave it when the
// directory goes; a session the user placed by hand stays where it is.
TEST_P(ImportTest, SessionsFollowTheProjectsDirectories) {
  ASSERT_EQ(Pass().Error, "");
  auto rich = Richest();
  ASSERT_FALSE(rich.Dir.empty());
  std::string id = *store::SessionIDByExternalRef(*st, rich.ExternalRef);
  auto project_of = [&] { return store::GetSession(*st, id)->ProjectID; };
  EXPECT_EQ(project_of(), "");

  std::string parent_dir = sfs::path(rich.Dir).parent_path().string();
  auto parent = store::CreateProject(*st, "pai", "");
  auto exact = store::CreateProject(*st, "exato", "");
  auto sibling = store::CreateProject(*st, "vizinho", "");
  ASSERT_EQ(*store::AddProjectDir(*st, sibling->ID, rich.Dir + "-web"), 0);  // a prefix, not a parent
  EXPECT_EQ(project_of(), "");
  EXPECT_GE(*store::AddProjectDir(*st, parent->ID, parent_dir + "/"), 1);
  EXPECT_EQ(project_of(), parent->ID);
  EXPECT_GE(*store::AddProjectDir(*st, exact->ID, rich.Dir), 1);
  EXPECT_EQ(project_of(), exact->ID);
  EXPECT_GE(*store::RemoveProjectDir(*st, exact->ID, rich.Dir), 1);
  EXPECT_EQ(project_of(), parent->ID);
  EXPECT_TRUE(store::RemoveProjectDir(*st, exact->ID, rich.Dir).error().Is(ErrorKind::NoRows));

  // Placed by hand: directories no longer move it, nor does a new import.
  ASSERT_TRUE(store::ClassifySession(*st, id, sibling->ID));
  ASSERT_TRUE(store::AddProjectDir(*st, exact->ID, rich.Dir));
  EXPECT_EQ(project_of(), sibling->ID);
  EXPECT_EQ(*store::AttachSessionsByDir(*st), 0);
}

// A session stored by an older reader (placeholders for tool calls, an id
// for a title) is read again whole: its row, analysis and links stay, its
// events and title are replaced; once done, later passes leave it alone.
TEST_P(ImportTest, ReadsAgainWhatAnOlderReaderStored) {
  ASSERT_EQ(Pass().Error, "");
  auto rich = Richest();
  std::string id = *store::SessionIDByExternalRef(*st, rich.ExternalRef);
  auto events = ad->ReadTranscript({GetParam().id, rich.ExternalRef, rich.Path}).Value;
  ASSERT_TRUE(store::MarkSessionAnalyzed(*st, id));
  auto p = store::CreateProject(*st, "escolhido", "");
  ASSERT_TRUE(store::ClassifySession(*st, id, p->ID));
  auto db = tmp.File("kelvra.db");
  ExecSQL(db, "UPDATE transcript_events SET content = '[tool_use]', tool = '' WHERE session_id = '" + id +
                  "'; INSERT INTO transcript_events (session_id, seq, role, kind, content, created_at) VALUES ('" + id +
                  "', 9999, 'user', '', 'velho', 0); UPDATE sessions SET title = external_ref, reimport = 1 "
                  "WHERE id = '" +
                  id + "'; DELETE FROM import_files;");
  auto rep = Pass();
  EXPECT_EQ(rep.Error, "");
  EXPECT_EQ(rep.Imported, 0);
  auto stored = *store::ListTranscriptEvents(*st, id);
  ASSERT_EQ(stored.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(stored[i].Seq, static_cast<int64_t>(i) + 1);
    EXPECT_EQ(stored[i].Content, events[i].Content) << i;
    EXPECT_EQ(stored[i].Tool, events[i].Tool) << i;
  }
  auto sess = *store::GetSession(*st, id);
  EXPECT_EQ(sess.Title, GetParam().first_words);
  EXPECT_TRUE(sess.AnalyzedAt) << "read again in a new shape is not new work";
  EXPECT_EQ(sess.ProjectID, p->ID);
  EXPECT_EQ(Pass().Updated, 0);
  EXPECT_EQ(store::ListTranscriptEvents(*st, id)->size(), events.size());
}

// Nothing reached through a link is imported: a session file linked in from
// outside the store, a folder linked into it, or (opencode) the database
// itself a link; a FIFO named like a session file neither stalls the pass
// nor is read.
TEST_P(ImportTest, NothingBehindALinkIsImported) {
  const std::string outside = tmp.File("outside");
  sfs::create_directories(outside);
  if (GetParam().id == "opencode") {
    const std::string db = root + "/opencode.db";
    sfs::rename(db, outside + "/opencode.db");
    sfs::create_symlink(outside + "/opencode.db", db);
    auto rep = Pass();
    EXPECT_EQ(rep.Imported, 0);
    EXPECT_TRUE(Imported().empty());
    return;
  }
  const auto rich = Richest();
  const std::string ref = GetParam().real_ref;
  // The session's file written again under another id: a session of its
  // own, were it read.
  auto copy_as = [&](const std::string& new8, const std::string& dir) {
    std::string text = ReadAll(rich.Path);
    const std::string new_ref = new8 + ref.substr(8);
    for (size_t at; (at = text.find(ref)) != std::string::npos;) text.replace(at, ref.size(), new_ref);
    std::string name = sfs::path(rich.Path).filename().string();
    name.replace(name.find(ref.substr(0, 8)), 8, new8);
    sfs::create_directories(dir);
    WriteAll(dir + "/" + name, text);
    return std::pair<std::string, std::string>{name, new_ref};
  };
  const sfs::path folder = sfs::path(rich.Path).parent_path();
  // A file linked in beside the real one.
  auto [linked_name, linked_ref] = copy_as("ffffffff", outside + "/file");
  sfs::create_symlink(outside + "/file/" + linked_name, folder / linked_name);
  // A folder linked in where the program keeps its folders (gemini: a
  // project folder with its chats).
  const bool gemini = GetParam().id == "gemini";
  auto [dir_name, dir_ref] = copy_as("eeeeeeee", outside + "/dir" + (gemini ? "/chats" : ""));
  const sfs::path container = gemini ? folder.parent_path().parent_path() : folder.parent_path();
  sfs::create_directory_symlink(outside + "/dir", container / "linked");
  // A FIFO under a session file's name.
  auto [fifo_name, fifo_ref] = copy_as("dddddddd", outside + "/fifo");
  ASSERT_EQ(::mkfifo((folder / fifo_name).c_str(), 0600), 0);

  auto rep = Pass();
  EXPECT_EQ(rep.Error, "");
  EXPECT_GT(rep.Imported, 0);
  EXPECT_NE(*store::SessionIDByExternalRef(*st, ref), "");
  for (const auto& r : {linked_ref, dir_ref, fifo_ref}) EXPECT_EQ(*store::SessionIDByExternalRef(*st, r), "") << r;
  auto listed = dynamic_cast<const adapter::FileSource&>(*ad).ListSourceFiles();
  ASSERT_TRUE(listed);
  for (const auto& f : *listed) {
    EXPECT_EQ(f.Path.find("linked"), std::string::npos) << f.Path;
    EXPECT_NE(sfs::path(f.Path).filename(), linked_name) << f.Path;
    EXPECT_NE(sfs::path(f.Path).filename(), fifo_name) << f.Path;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCli, ImportTest, ::testing::ValuesIn(kClis),
                         [](const auto& info) { return info.param.fixture; });

// A CLI made to order: sessions and events given by the test.
class ScriptedCli : public adapter::Adapter {
 public:
  std::vector<adapter::ExternalSession> sessions;
  std::map<std::string, std::vector<adapter::TranscriptEvent>> events;

  Result<adapter::CmdSpec> BuildInteractive(const adapter::SpawnOpts&) const override {
    return Fail(adapter::ErrNotSupported());
  }
  adapter::Caps Capabilities() const override { return {}; }
  adapter::ContextUse ContextUsage(const adapter::SessionRef&) const override { return {}; }
  Result<adapter::Installed> Detect() const override { return adapter::Installed{}; }
  Result<std::vector<adapter::ExternalSession>> DiscoverSessions(int64_t) const override { return sessions; }
  std::string ID() const override { return "codex"; }
  adapter::Partial<std::vector<adapter::TranscriptEvent>> ReadTranscript(
      const adapter::SessionRef& ref) const override {
    auto it = events.find(ref.ExternalRef);
    return {it == events.end() ? std::vector<adapter::TranscriptEvent>{} : it->second, Ok()};
  }
  adapter::Partial<std::string> RunHeadless(std::stop_token, const std::string&,
                                            const adapter::HeadlessOpts&) const override {
    return {"", Fail(adapter::ErrNotSupported())};
  }
};

adapter::TranscriptEvent Said(std::string role, std::string text) {
  return adapter::TranscriptEvent{.Role = std::move(role), .Kind = "text", .Content = std::move(text)};
}

// The title when the user's words give none: the CLI's own, else the CLI
// and the folder; long words are cut at a word.
TEST(Import, TitleFallsBackToTheCLIsThenToTheFolder) {
  TempDir tmp;
  auto st = std::move(*store::Store::Open(tmp.File("kelvra.db")));
  importer::Importer imp(st.get(), nullptr);
  ScriptedCli cli;
  std::string long_words =
      "<environment_context>\n<cwd>/x</cwd>\n</environment_context>\nrefatore o módulo de pagamentos para usar "
      "a nova API de cobrança recorrente sem quebrar os testes antigos";
  struct Case {
    const char* ref;
    std::string cli_title, dir;
    std::vector<adapter::TranscriptEvent> events;
    std::string want;
  } cases[] = {
      {"a", "", "/home/dev/loja", {Said("user", "  corrija\n o build  "), Said("assistant", "ok")}, "corrija o build"},
      {"b", "Pagamentos", "/home/dev/loja", {Said("user", "<session_context>x</session_context>")}, "Pagamentos"},
      {"c", "c", "/home/dev/loja/", {Said("assistant", "oi")}, "Sessão Codex em loja"},
      {"d", "", "", {}, "Sessão Codex"},
      {"e",
       "",
       "/x",
       {Said("user", long_words)},
       "refatore o módulo de pagamentos para usar a nova API de cobrança recorrente…"},
  };
  for (auto& c : cases) {
    cli.sessions.push_back({.Adapter = "codex", .ExternalRef = c.ref, .Title = c.cli_title, .Dir = c.dir});
    cli.events[c.ref] = c.events;
  }
  ASSERT_EQ(imp.Import(cli).Error, "");
  for (const auto& c : cases) {
    auto got = store::GetSession(*st, *store::SessionIDByExternalRef(*st, c.ref))->Title;
    EXPECT_EQ(got, c.want) << c.ref;
    EXPECT_LT(RuneCount(got), 80u) << c.ref;
  }
  // A title the user gave survives a new read.
  std::string id = *store::SessionIDByExternalRef(*st, "a");
  ASSERT_TRUE(store::SetSessionTitle(*st, id, "meu nome"));
  ExecSQL(tmp.File("kelvra.db"), "UPDATE sessions SET reimport = 1");
  ASSERT_EQ(imp.Import(cli).Error, "");
  EXPECT_EQ(store::GetSession(*st, id)->Title, "meu nome");
}

// A session an older reader stored under another reference (gemini's
// folders) moves to its new reference with what the user decided, and is
// read again; a second pass changes nothing.
TEST(Import, FormerReferenceMovesTheRowToTheNewOne) {
  TempDir tmp;
  auto st = std::move(*store::Store::Open(tmp.File("kelvra.db")));
  importer::Importer imp(st.get(), nullptr);
  ScriptedCli old_reader;
  old_reader.sessions.push_back({.Adapter = "codex", .ExternalRef = "pasta", .Dir = "/p"});
  old_reader.events["pasta"] = {Said("user", "terceiro chat")};
  ASSERT_EQ(imp.Import(old_reader).Imported, 1);
  std::string id = *store::SessionIDByExternalRef(*st, "pasta");
  ASSERT_TRUE(store::MarkSessionAnalyzed(*st, id));

  ScriptedCli per_chat;
  per_chat.sessions = {{.Adapter = "codex", .ExternalRef = "chat-1", .Dir = "/p"},
                       {.Adapter = "codex", .ExternalRef = "chat-3", .Dir = "/p", .FormerRef = "pasta"}};
  per_chat.events["chat-1"] = {Said("user", "primeiro chat")};
  per_chat.events["chat-3"] = {Said("user", "terceiro chat"), Said("assistant", "feito")};
  auto rep = imp.Import(per_chat);
  EXPECT_EQ(rep.Error, "");
  EXPECT_EQ(rep.Imported, 1);
  EXPECT_EQ(*store::SessionIDByExternalRef(*st, "chat-3"), id);
  EXPECT_EQ(*store::SessionIDByExternalRef(*st, "pasta"), "");
  EXPECT_EQ(*store::CountTranscriptEvents(*st, id), 2);
  EXPECT_TRUE(store::GetSession(*st, id)->AnalyzedAt);
  auto again = imp.Import(per_chat);
  EXPECT_EQ(again.Imported + again.Updated, 0);
  EXPECT_EQ(*store::CountTranscriptEvents(*st, id), 2);
}

// Our own runs that an earlier import took in, and sessions caught before
// their CLI wrote anything, are removed; the user's sessions stay.
TEST(Import, RemovesOwnRunsAndEmptyCatches) {
  TempDir tmp;
  auto st = std::move(*store::Store::Open(tmp.File("kelvra.db")));
  importer::Importer imp(st.get(), nullptr);
  ScriptedCli cli;
  cli.sessions = {{.Adapter = "codex", .ExternalRef = "user", .Dir = "/p"},
                  {.Adapter = "codex", .ExternalRef = "ours", .Dir = "/p"}};
  cli.events["user"] = {Said("user", "oi")};
  cli.events["ours"] = {Said("user", "resuma")};
  ASSERT_EQ(imp.Import(cli).Imported, 2);
  ExecSQL(tmp.File("kelvra.db"),
          "INSERT INTO sessions (id, adapter, external_ref, mode, title, status, started_at) "
          "VALUES ('vazia', 'claude-code', 'half', 'observed', '', 'ended', 1)");
  ASSERT_TRUE(store::RememberHeadlessSession(*st, "codex", "ours"));
  EXPECT_EQ(*store::RemoveOwnRunSessions(*st), 2);
  EXPECT_NE(*store::SessionIDByExternalRef(*st, "user"), "");
  EXPECT_EQ(*store::SessionIDByExternalRef(*st, "ours"), "");
  EXPECT_EQ(*store::SessionIDByExternalRef(*st, "half"), "");
  EXPECT_EQ(*store::RemoveOwnRunSessions(*st), 0);
}

// A transcript that retention pruned stays pruned when its source grows.
TEST(Import, PrunedTranscriptIsNotRefilled) {
  TempDir tmp;
  sfs::copy(Fixtures("claude"), tmp.path / "c", sfs::copy_options::recursive);
  adapter::claudecode::Adapter a;
  a.ProjectsRoot = (tmp.path / "c/projects").string();
  auto st = std::move(*store::Store::Open(tmp.File("kelvra.db")));
  importer::Importer imp(st.get(), nullptr);
  ASSERT_GT(imp.Import(a).Imported, 0);
  std::string id = *store::SessionIDByExternalRef(*st, "b693caf5-b684-493e-adfa-072650734236");
  ASSERT_TRUE(store::PruneSessionTranscript(*st, id));
  std::string path = (tmp.path / "c/projects/-home-dev-project/b693caf5-b684-493e-adfa-072650734236.jsonl").string();
  std::string text = ReadAll(path);
  size_t user = text.find("{\"parentUuid\":null");
  ASSERT_NE(user, std::string::npos);
  WriteAll(path, text + text.substr(user, text.find('\n', user) - user + 1));
  auto rep = imp.Import(a);
  EXPECT_EQ(rep.Error, "");
  EXPECT_EQ(*store::CountTranscriptEvents(*st, id), 0);
  EXPECT_TRUE(store::GetSession(*st, id)->TranscriptPruned);
}

// A logs.json over the cap (a sparse file: nothing is written to disk, and
// nothing is read) is refused with a note in the report; the import goes on
// with the other sessions, and the note reaches the pass's JSON.
TEST(Import, AnOversizedLogIsNotedAndTheRestImported) {
  TempDir tmp;
  sfs::copy(Fixtures("gemini"), tmp.path / "g", sfs::copy_options::recursive);
  adapter::gemini::Adapter a;
  a.TmpRoot = (tmp.path / "g/tmp").string();
  const std::string log = (tmp.path / "g/tmp/logonly/logs.json").string();
  ASSERT_EQ(::truncate(log.c_str(), int64_t(300) << 20), 0);
  auto st = std::move(*store::Store::Open(tmp.File("kelvra.db")));
  importer::Importer imp(st.get(), nullptr);
  auto rep = imp.Import(a);
  EXPECT_EQ(rep.Error, "");
  ASSERT_EQ(rep.Notes.size(), 1u);
  const std::string note =
      "transcrição de logonly lida em parte: arquivo grande demais para ler (300 MiB; o limite é 256 MiB): " + log;
  EXPECT_EQ(rep.Notes[0], note);
  for (const char* ref : {"8a6af4a6-eaea-4086-af17-2e070c57b19a", "checkpointed"})
    EXPECT_NE(*store::SessionIDByExternalRef(*st, ref), "") << ref;
  importer::PassReport pass;
  pass.ByAdapter.emplace_back("gemini", rep);
  EXPECT_EQ(importer::ToJson(pass)["by_adapter"]["gemini"]["notes"], Json::array({note}));
  // Nothing changed: nothing is read again, and no note repeats.
  EXPECT_TRUE(imp.Import(a).Notes.empty());
}

// Passes asked for from several threads at once never import a session twice.
TEST(Passes, RunOneAtATime) {
  TempDir tmp;
  sfs::create_directories(tmp.path / "projects");
  // Many sessions, so that passes would overlap if they could.
  std::string fixture =
      ReadAll(Fixtures("claude/projects/-home-dev-project/b693caf5-b684-493e-adfa-072650734236.jsonl"));
  for (int i = 0; i < 40; ++i) {
    char id_buf[40];
    std::snprintf(id_buf, sizeof id_buf, "00000000-0000-4000-8000-%012d", i);
    std::string id = id_buf;
    std::string text = fixture;
    for (size_t at; (at = text.find("b693caf5-b684-493e-adfa-072650734236")) != std::string::npos;)
      text.replace(at, 36, id);
    WriteAll((tmp.path / "projects" / (id + ".jsonl")).string(), text);
  }
  adapter::Registry reg;
  auto a = std::make_shared<adapter::claudecode::Adapter>();
  a->ProjectsRoot = (tmp.path / "projects").string();
  reg.Register("claude-code", a);
  auto st = std::move(*store::Store::Open(tmp.File("kelvra.db")));
  importer::Importer imp(st.get(), nullptr);
  importer::Passes passes(&imp, &reg, nullptr);
  std::vector<std::jthread> threads;
  std::atomic<int64_t> imported{0};
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { imported += passes.RunNow().Imported(); });
  threads.clear();
  EXPECT_EQ(imported.load(), 40);
  auto all = *store::ListSessions(*st, "");
  std::set<std::string> refs;
  for (const auto& s : all) refs.insert(*s.ExternalRef);
  EXPECT_EQ(all.size(), 40u);
  EXPECT_EQ(refs.size(), 40u);
}

}  // namespace
