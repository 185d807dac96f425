// Context tracking thresholds and the launch options of a session.
#include <gtest/gtest.h>

#include <filesystem>

#include "bus/bus.h"
#include "sessions/launcher.h"
#include "sessions/manager.h"
#include "store/projects.h"
#include "store/sessions.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "workspace/workspace.h"

using namespace kelvra;

namespace {

// Stands in for an agent CLI whose context use the test sets.
struct MeasuredAdapter : adapter::Adapter {
  adapter::ContextUse use;
  Result<adapter::CmdSpec> BuildInteractive(const adapter::SpawnOpts&) const override { return adapter::CmdSpec{}; }
  adapter::Caps Capabilities() const override { return {}; }
  adapter::ContextUse ContextUsage(const adapter::SessionRef&) const override { return use; }
  Result<adapter::Installed> Detect() const override { return adapter::Installed{}; }
  Result<std::vector<adapter::ExternalSession>> DiscoverSessions(int64_t) const override { return {}; }
  std::string ID() const override { return "measured"; }
  adapter::Partial<std::vector<adapter::TranscriptEvent>> ReadTranscript(const adapter::SessionRef&) const override {
    return {};
  }
  adapter::Partial<std::string> RunHeadless(std::stop_token, const std::string&,
                                            const adapter::HeadlessOpts&) const override {
    return {};
  }
};

std::vector<std::string> Drain(bus::Subscription& sub) {
  std::vector<std::string> types;
  while (auto ev = sub.TryNext()) types.push_back(ev->Type);
  return types;
}

}  // namespace

TEST(Context, ThresholdCrossedOnce) {
  TempDir dir;
  auto st = std::move(*store::Store::Open(dir.File("kelvra.db")));
  bus::Bus bus;
  sessions::Manager mgr(st.get(), &bus);
  store::Session rec;
  rec.Adapter = "claude-code";
  rec.Mode = "wrapper";
  std::string id = store::CreateSession(*st, rec)->ID;
  auto sub = bus.Subscribe();
  MeasuredAdapter ad;
  adapter::SessionRef ref{"claude-code", id, ""};

  struct Tick {
    int64_t used, limit;
    bool ok;
    std::vector<std::string> want;
  };
  const Tick ticks[] = {
      {159999, 200000, true, {"session.context"}},
      {160000, 200000, true, {"session.context", "session.context_high"}},
      {190000, 200000, true, {"session.context"}},
      {10, 200000, true, {"session.context"}},
      {195000, 200000, true, {"session.context"}},  // warned once per run
      {5, 0, true, {}},                             // no limit: nothing
      {5, 100, false, {}},                          // not measurable: nothing
  };
  for (const auto& t : ticks) {
    ad.use = {t.used, t.limit, t.ok};
    mgr.TrackContext(id, ref, &ad);
    EXPECT_EQ(Drain(sub), t.want) << t.used << "/" << t.limit;
  }
  auto s = store::GetSession(*st, id);
  EXPECT_EQ(s->ContextUsed, 195000);
  EXPECT_EQ(s->ContextLimit, 200000);
}

TEST(Context, ThresholdSetting) {
  TempDir dir;
  auto st = std::move(*store::Store::Open(dir.File("kelvra.db")));
  sessions::Manager mgr(st.get(), nullptr);
  const std::pair<const char*, int> cases[] = {{"", 80},   {"abc", 80}, {"0", 80},  {"-5", 80},
                                               {"50", 50}, {"12x", 80}, {"101", 80}};
  EXPECT_EQ(mgr.HandoffThreshold(), 80);
  for (auto [v, want] : cases) {
    st->SetSetting("handoff_threshold_pct", v);
    EXPECT_EQ(mgr.HandoffThreshold(), want) << v;
  }
}

TEST(SpawnOpts, PrimerWorkspaceAndToken) {
  TempDir dir;
  auto st = std::move(*store::Store::Open(dir.File("kelvra.db")));
  st->SetDataDir(dir.path.string());
  workspace::Manager ws(dir.path.string());
  auto p = store::CreateProject(*st, "Loja", "");
  ASSERT_TRUE(p);
  ASSERT_TRUE(store::AddProjectDir(*st, p->ID, "/srv/loja"));
  ASSERT_TRUE(store::AddProjectDir(*st, p->ID, "/srv/api"));
  store::Session rec;
  rec.Adapter = "claude-code";
  rec.Mode = "wrapper";
  rec.ProjectID = p->ID;
  std::string sid = store::CreateSession(*st, rec)->ID;

  auto skill_only = sessions::BuildSpawnOpts(*st, ws, sid, 7719, "Faça X");
  ASSERT_TRUE(skill_only) << skill_only.error().Text();
  EXPECT_EQ(skill_only->Primer,
            "## Skill a executar\nFaça X\n\nSiga a skill. Pergunte ao usuário os inputs declarados antes de começar.");
  EXPECT_EQ(skill_only->WorkingDir, (dir.path / "workspaces" / p->Slug).string());
  EXPECT_EQ(std::filesystem::read_symlink(dir.path / "workspaces" / p->Slug / "loja"), "/srv/loja");
  EXPECT_EQ(std::filesystem::read_symlink(dir.path / "workspaces" / p->Slug / "api"), "/srv/api");
  std::string token1 = *store::GetSession(*st, sid)->MCPToken;
  EXPECT_EQ(skill_only->MCPURL, "http://127.0.0.1:7719/mcp?s=" + token1);

  ASSERT_TRUE(store::SaveMemory(*st, p->ID, "# Memória", ""));
  auto both = sessions::BuildSpawnOpts(*st, ws, sid, 7719, "Faça X");
  EXPECT_EQ(both->Primer.rfind("# Memória\n\n## Skill a executar\nFaça X", 0), 0u) << both->Primer;
  EXPECT_NE(*store::GetSession(*st, sid)->MCPToken, token1);  // every launch gets a new token
  EXPECT_EQ(sessions::BuildSpawnOpts(*st, ws, sid, 7719, "")->Primer, "# Memória");

  rec.ProjectID.clear();
  std::string free_id = store::CreateSession(*st, rec)->ID;
  auto free1 = sessions::BuildSpawnOpts(*st, ws, free_id, 7719, "");
  EXPECT_EQ(free1->WorkingDir, (dir.path / "workspaces" / ("_scratch-" + free_id)).string());
  EXPECT_EQ(free1->Primer, "");
  ASSERT_TRUE(store::SetSessionWorkspaceDir(*st, free_id, "/tmp/elsewhere"));
  EXPECT_EQ(sessions::BuildSpawnOpts(*st, ws, free_id, 7719, "")->WorkingDir, "/tmp/elsewhere");

  EXPECT_TRUE(sessions::BuildSpawnOpts(*st, ws, "nope", 7719, "").error().Is(ErrorKind::NoRows));

  // A one-folder project starts in its folder: the CLIs key their git root,
  // instructions and history on it. No workspace of links is made.
  auto one = store::CreateProject(*st, "Site", "");
  ASSERT_TRUE(store::AddProjectDir(*st, one->ID, "/srv/site"));
  rec.ProjectID = one->ID;
  std::string one_id = store::CreateSession(*st, rec)->ID;
  EXPECT_EQ(sessions::BuildSpawnOpts(*st, ws, one_id, 7719, "")->WorkingDir, "/srv/site");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "workspaces" / one->Slug));
}
