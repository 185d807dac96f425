// The one launch path with real pseudo-terminals: project, free and continued
// sessions, the primer size cap, and launches that fail after their record exists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "adapter/registry.h"
#include "bus/bus.h"
#include "sessions/launcher.h"
#include "sessions/manager.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "workspace/workspace.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

// An agent CLI stand-in: /bin/sh prints the size of its primer and where it
// runs, then waits. It counts context measurements.
class ShellAdapter final : public adapter::Adapter {
 public:
  std::string program = "/bin/sh";
  mutable std::atomic<int> measured{0};

  Result<adapter::CmdSpec> BuildInteractive(const adapter::SpawnOpts& o) const override {
    adapter::CmdSpec c;
    c.Path = program;
    c.Args = {"-c", "printf 'primer=%s cwd=%s\\n' \"${#1}\" \"$PWD\"; sleep 30", "sh", o.Primer};
    c.Dir = o.WorkingDir;
    return c;
  }
  adapter::Caps Capabilities() const override { return {}; }
  adapter::ContextUse ContextUsage(const adapter::SessionRef&) const override {
    ++measured;
    return {10, 100, true};
  }
  Result<adapter::Installed> Detect() const override { return adapter::Installed{}; }
  Result<std::vector<adapter::ExternalSession>> DiscoverSessions(int64_t) const override {
    return std::vector<adapter::ExternalSession>{};
  }
  std::string ID() const override { return "shell"; }
  adapter::Partial<std::vector<adapter::TranscriptEvent>> ReadTranscript(const adapter::SessionRef&) const override {
    return {};
  }
  adapter::Partial<std::string> RunHeadless(std::stop_token, const std::string&,
                                            const adapter::HeadlessOpts&) const override {
    return {};
  }
};

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    st = std::move(*store::Store::Open(dir.File("kelvra.db")));
    st->SetDataDir(dir.path.string());
    shell = std::make_shared<ShellAdapter>();
    adapters.Register("shell", shell);
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    terminals = std::make_unique<sessions::Manager>(st.get(), &bus);
    launcher = std::make_unique<sessions::Launcher>(st.get(), &bus, &adapters, &ws, terminals.get(), 7719);
  }
  void TearDown() override {
    terminals.reset();  // kills what still runs
  }

  // Output of a session's terminal until `needle` shows (or 10 s pass).
  std::string OutputWith(const std::string& id, const std::string& needle) {
    std::mutex mu;
    std::string out;
    auto unsubscribe = terminals->Subscribe(id, [&](const sessions::Chunk& c) {
      std::lock_guard lk(mu);
      out += *c;
    });
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lk(mu);
        if (out.find(needle) != std::string::npos) break;
      }
      std::this_thread::sleep_for(50ms);
    }
    unsubscribe();
    return out;
  }
  bool ContextStored(const std::string& id) {
    for (int i = 0; i < 200; ++i) {
      if (store::GetSession(*st, id)->ContextUsed == 10) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::vector<std::string> EventTypes() {
    std::vector<std::string> types;
    while (auto ev = events->TryNext()) types.push_back(ev->Type);
    return types;
  }

  TempDir dir;
  std::unique_ptr<store::Store> st;
  workspace::Manager ws{dir.path.string()};
  bus::Bus bus;
  std::unique_ptr<bus::Subscription> events;
  adapter::Registry adapters;
  std::shared_ptr<ShellAdapter> shell;
  std::unique_ptr<sessions::Manager> terminals;
  std::unique_ptr<sessions::Launcher> launcher;
};

TEST_F(Launch, OneFolderProjectWithALargeMemoryStartsInItsFolderWithACappedPrimer) {
  auto p = store::CreateProject(*st, "Loja", "");
  std::string folder = dir.File("loja");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(store::AddProjectDir(*st, p->ID, folder));
  // 200 KB: as one argument Linux would refuse it (over 128 KiB).
  ASSERT_TRUE(store::SaveMemory(*st, p->ID, std::string(200 * 1024, 'm'), ""));

  auto sess = launcher->Launch({.adapter_id = "shell", .project_id = p->ID});
  ASSERT_TRUE(sess) << sess.error().Text();
  EXPECT_EQ(sess->Status, "active");
  EXPECT_EQ(sess->WorkspaceDir, folder);
  std::string out = OutputWith(sess->ID, "cwd=");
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
  std::string old_id = store::CreateSession(*st, old)->ID;

  auto next = launcher->Launch({.adapter_id = "shell", .project_id = p->ID, .primer = "resumo", .continues = old_id});
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(next->Continues.value_or(""), old_id);
  EXPECT_EQ(next->WorkspaceDir, (dir.path / "workspaces" / p->Slug).string());
  EXPECT_NE(OutputWith(next->ID, "cwd=").find("primer=6 "), std::string::npos);
  EXPECT_TRUE(ContextStored(next->ID));
  auto active = store::ListActiveWrapperSessions(*st);
  ASSERT_TRUE(active);
  EXPECT_TRUE(std::any_of(active->begin(), active->end(), [&](auto& s) { return s.ID == next->ID; }));
}

TEST_F(Launch, FreeSessionLinksItsFoldersIntoAScratchWorkspace) {
  auto sess = launcher->Launch({.adapter_id = "shell", .dirs = {"/srv/a/app", "/srv/b/app"}});
  ASSERT_TRUE(sess) << sess.error().Text();
  auto scratch = dir.path / "workspaces" / ("_scratch-" + sess->ID);
  EXPECT_EQ(sess->WorkspaceDir, scratch.string());
  EXPECT_EQ(std::filesystem::read_symlink(scratch / "app"), "/srv/a/app");
  EXPECT_EQ(std::filesystem::read_symlink(scratch / "app-2"), "/srv/b/app");
}

TEST_F(Launch, FailuresLeaveNoActiveRecord) {
  auto unknown = launcher->Launch({.adapter_id = "nope"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrorKind::Invalid));
  EXPECT_EQ(unknown.error().Text(), "adaptador desconhecido: nope");
  EXPECT_TRUE(store::ListSessions(*st, "")->empty());

  shell->program = dir.File("no-such-program");
  auto failed = launcher->Launch({.adapter_id = "shell"});
  ASSERT_FALSE(failed);
  auto all = store::ListSessions(*st, "");
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().Status, "ended");
  EXPECT_EQ(all->front().LaunchError, failed.error().Text());
  EXPECT_FALSE(all->front().LaunchError.empty());
  EXPECT_TRUE(store::ListActiveWrapperSessions(*st)->empty());
}

TEST(Primer, CapKeepsWholeCharactersAndPointsToTheFullMemory) {
  EXPECT_EQ(sessions::CapPrimer("curta"), "curta");
  std::string exact(sessions::kMaxPrimerBytes, 'a');
  EXPECT_EQ(sessions::CapPrimer(exact), exact);
  for (size_t pad = 0; pad < 3; ++pad) {
    // "é" is two bytes and "€" three: some cut lands inside a character.
    std::string text = std::string(pad, 'x');
    while (text.size() < 200 * 1024) text += "é€";
    std::string cut = sessions::CapPrimer(text);
    EXPECT_LE(cut.size(), sessions::kMaxPrimerBytes);
    EXPECT_NE(cut.find("get_memory"), std::string::npos);
    std::string body = cut.substr(0, cut.find("\n\n[A memória"));
    EXPECT_EQ(text.rfind(body, 0), 0u) << "the kept part is a prefix";
    size_t i = 0;  // the kept part ends on a character boundary: it decodes to whole characters
    while (i < body.size()) {
      unsigned char c = body[i];
      size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      ASSERT_LE(i + len, body.size()) << "cut inside a character at pad " << pad;
      i += len;
    }
  }
}

}  // namespace
