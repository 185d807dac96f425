// The secret scan of a retrospective run over a real store: one masked
// suggestion per distinct value, keyed hashes under the install's key, the
// pending and suppressed checks, the bulk rejection that suppresses, and the
// transcripts read one session and one page at a time.
#include "retro/secret_scan.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "core/hex.h"
#include "core/json.h"
#include "knowledge/service.h"
#include "store/projects.h"
#include "store/retro.h"
#include "store/secret_suppressions.h"
#include "store/sessions.h"
#include "store/store.h"
#include "store/suggestions.h"
#include "support/knowledge_services.h"
#include "support/temp_dir.h"

using namespace kelvra;

namespace {

const std::string kGithub = "ghp_Q7wErTy8UiOp9AsDfGh0Jk";                // 26 characters
const std::string kAws = "AKIAQWERTYUIOPASDFGH";                         // 20 characters
const std::string kBearer = "Zx81Kq0Lm2Np4Rs6Tu8Vw0Xy2Ab4Cd6Ef8Gh0Ij2";  // 40 characters
const std::string kPassword = "hunter22";

std::string Hmac(const std::string& key, const std::string& value) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(value.data()),
       value.size(), out, &n);
  return HexEncode(std::string(reinterpret_cast<const char*>(out), n));
}

std::string Sha256(const std::string& value) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(value.data(), value.size(), out, &n, EVP_sha256(), nullptr);
  return HexEncode(std::string(reinterpret_cast<const char*>(out), n));
}

class SecretScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = std::move(*store::Store::Open(dir.File("kelvra.db")));
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    know = std::make_unique<KnowledgeServices>(st.get(), nullptr, &bus);
    project = store::CreateProject(*st, "Loja", "")->ID;
    run = NewRun();
  }
  std::string NewRun() { return store::CreateRetroRun(*st, {})->ID; }
  // A session of the run and project holding one event per text.
  std::string Session(const std::vector<std::string>& texts, const std::string& run_id = "",
                      const std::string& project_id = "") {
    store::Session s;
    s.Adapter = "claude-code";
    s.Mode = "observed";
    s.Status = "observed";
    auto created = store::CreateSession(*st, s);
    EXPECT_TRUE(created);
    for (const auto& text : texts)
      EXPECT_TRUE(store::AppendTranscriptEvent(*st, created->ID, "user", "text", text, 0, 0));
    EXPECT_TRUE(store::AddRunSession(*st, run_id.empty() ? run : run_id, created->ID,
                                     project_id.empty() ? project : project_id));
    return created->ID;
  }
  retro::SecretScanResult Scan(int64_t page_size = retro::SecretScan::kDefaultPageSize) {
    return retro::SecretScan(*st, *know, page_size).ScanProject(run, project);
  }
  // In no particular order: several are created within one millisecond.
  std::vector<store::Suggestion> Secrets(const std::string& status = "") {
    store::SuggestionFilter f;
    f.type = "secret.detected";
    f.status = status;
    auto list = store::ListSuggestions(*st, f);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<store::Suggestion>{};
  }
  // The secret suggestions, by the finding's name (one of each expected).
  std::map<std::string, store::Suggestion> SecretsByName() {
    std::map<std::string, store::Suggestion> out;
    for (auto& sg : Secrets()) {
      auto name = Json::parse(sg.Payload)["name"].get<std::string>();
      EXPECT_FALSE(out.count(name)) << name;
      out[name] = sg;
    }
    return out;
  }
  std::string Key() {
    auto key = HexDecode(st->GetSetting("secret_scan_key", ""));
    return key.value_or("");
  }
  std::string EventsText() {
    std::string all;
    while (auto e = events->TryNext()) all += e->Type + " " + e->Payload.dump() + "\n";
    return all;
  }
  // A suggestion of any type and status carrying `hash`, made straight in the store.
  std::string Filed(const std::string& type, const std::string& hash, const std::string& status = "pending") {
    store::Suggestion rec;
    rec.ProjectID = project;
    rec.Type = type;
    rec.Title = "t";
    rec.Payload = Json{{"hash", hash}, {"mode", "value"}}.dump();
    auto created = know->suggestions().Create(rec);
    EXPECT_TRUE(created);
    if (status != "pending") {
      EXPECT_TRUE(store::ResolveSuggestion(*st, created->ID, status));
    }
    return created->ID;
  }

  TempDir dir;
  std::unique_ptr<store::Store> st;
  bus::Bus bus;
  std::unique_ptr<bus::Subscription> events;
  std::unique_ptr<KnowledgeServices> know;
  std::string project, run;
};

TEST_F(SecretScanTest, FilesOneMaskedSuggestionPerDistinctValue) {
  Session({"export GITHUB=" + kGithub + " && echo " + kGithub, "password: " + kPassword});
  Session({"de novo " + kGithub + " e " + kAws,
           "commit 0123456789abcdef0123456789abcdef01234567 em src/store/very/long/path/of/words/here/and/more"});
  auto r = Scan();
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.created, 3);

  const std::string key = Key();
  ASSERT_EQ(key.size(), 32u);
  struct Want {
    std::string name, value, masked;
  };
  const std::vector<Want> want = {
      {"github_token", kGithub, "ghp_****"},
      {"password", kPassword, "****"},
      {"aws_access_key", kAws, "AKIA****"},
  };
  auto got = SecretsByName();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(want[i].name);
    const auto& sg = got[want[i].name];
    const std::string hash = Hmac(key, want[i].value);
    EXPECT_EQ(sg.Title, "Segredo detectado: " + want[i].name);
    EXPECT_EQ(sg.Payload, R"({"hash":")" + hash + R"(","masked":")" + want[i].masked + R"(","mode":"value","name":")" +
                              want[i].name + R"("})");
    EXPECT_EQ(sg.Evidence, want[i].masked);
    EXPECT_EQ(sg.Origin, "retroativa");
    EXPECT_EQ(sg.Status, "pending");
    EXPECT_EQ(sg.ProjectID, project);
    EXPECT_FALSE(sg.SessionID);
    EXPECT_FALSE(sg.SkillID);
    // Keyed: not the plain digest anyone could compute from a guessed value.
    EXPECT_NE(hash, Sha256(want[i].value));
  }
}

TEST_F(SecretScanTest, DetectsAndMasksEachKindOnce) {
  struct Case {
    std::string label, text, name, masked;  // name "" = nothing is proposed
  };
  const std::vector<Case> cases = {
      {"bearer once, not as long_secret", "Authorization: Bearer " + kBearer, "bearer_token", "Zx81****"},
      {"short value shows nothing", "password: abc123", "password", "****"},
      {"19 characters show nothing", "password=abcdefghijklmnopqrs", "password", "****"},
      {"20 characters show the first 4", "password=ABCDefghijklmnopqrst", "password", "ABCD****"},
      // 19 characters but 38 bytes: still too short to show anything.
      {"characters, not bytes (short)", "password=çãõéíóúâêôàèìòùÀÉÎÕ", "password", "****"},
      {"characters, not bytes (long)", "password=ÀÉÎÕçãõéíóúâêôàèìòùü", "password", "ÀÉÎÕ****"},
      {"openai key", "chave sk-proj1234567890abcdefXYZ no .env", "openai_key", "sk-p****"},
      {"commit ids and paths are no secrets",
       "git show 0123456789abcdef0123456789abcdef01234567 -- src/knowledge/suggestions/very/long/path/name", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    run = NewRun();
    std::set<std::string> before;
    for (const auto& sg : Secrets()) before.insert(sg.ID);
    Session({c.text});
    auto r = Scan();
    ASSERT_TRUE(r.status) << r.status.error().Text();
    std::vector<store::Suggestion> fresh;
    for (const auto& sg : Secrets())
      if (!before.count(sg.ID)) fresh.push_back(sg);
    ASSERT_EQ(fresh.size(), c.name.empty() ? 0u : 1u);
    EXPECT_EQ(r.created, c.name.empty() ? 0 : 1);
    if (c.name.empty()) continue;
    EXPECT_EQ(fresh[0].Title, "Segredo detectado: " + c.name);
    EXPECT_EQ(fresh[0].Evidence, c.masked);
    auto payload = Json::parse(fresh[0].Payload);
    EXPECT_EQ(payload["name"], c.name);
    EXPECT_EQ(payload["masked"], c.masked);
  }
}

TEST_F(SecretScanTest, TheRawValueIsStoredNowhereAndPublishedNowhere) {
  Session({"Authorization: Bearer " + kBearer, "token " + kGithub, "password: " + kPassword});
  auto r = Scan();
  ASSERT_TRUE(r.status);
  ASSERT_EQ(r.created, 3);
  const std::string published = EventsText();
  EXPECT_NE(published.find("suggestion.created"), std::string::npos);
  for (const auto& raw : {kBearer, kGithub, kPassword}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(published.find(raw), std::string::npos);
    for (const auto& sg : Secrets()) {
      EXPECT_EQ(sg.Payload.find(raw), std::string::npos);
      EXPECT_EQ(sg.Evidence.find(raw), std::string::npos);
      EXPECT_EQ(sg.Title.find(raw), std::string::npos);
    }
  }
}

TEST_F(SecretScanTest, TheKeyIsCreatedOnceAndAStoredOneIsUsed) {
  // None stored: one is made, 32 random bytes as 64 lower-case hex digits, and kept.
  Session({"token " + kGithub});
  ASSERT_TRUE(Scan().status);
  const std::string stored = st->GetSetting("secret_scan_key", "");
  ASSERT_EQ(stored.size(), 64u);
  EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto hash = Json::parse(Secrets().at(0).Payload)["hash"].get<std::string>();
  EXPECT_EQ(hash, Hmac(*HexDecode(stored), kGithub));
  EXPECT_EQ(hash.size(), 64u);

  // A key already stored (another install's) is used as it is, never replaced.
  TempDir other_dir;
  auto other = std::move(*store::Store::Open(other_dir.File("kelvra.db")));
  const std::string given(64, 'a');
  ASSERT_TRUE(other->SetSetting("secret_scan_key", given));
  KnowledgeServices other_know(other.get(), nullptr, nullptr);
  auto other_project = store::CreateProject(*other, "Loja", "")->ID;
  auto other_run = store::CreateRetroRun(*other, {})->ID;
  store::Session s;
  s.Adapter = "claude-code";
  s.Mode = "observed";
  s.Status = "observed";
  auto session = store::CreateSession(*other, s);
  ASSERT_TRUE(store::AppendTranscriptEvent(*other, session->ID, "user", "text", "token " + kGithub, 0, 0));
  ASSERT_TRUE(store::AddRunSession(*other, other_run, session->ID, other_project));
  auto r = retro::SecretScan(*other, other_know).ScanRun(other_run);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.created, 1);
  EXPECT_EQ(other->GetSetting("secret_scan_key", ""), given);
  store::SuggestionFilter f;
  f.type = "secret.detected";
  auto theirs = store::ListSuggestions(*other, f);
  ASSERT_EQ(theirs->size(), 1u);
  auto their_hash = Json::parse(theirs->front().Payload)["hash"].get<std::string>();
  EXPECT_EQ(their_hash, Hmac(*HexDecode(given), kGithub));
  EXPECT_NE(their_hash, hash);  // the same value under two keys
}

TEST_F(SecretScanTest, AMalformedKeyStopsTheScanAndIsKept) {
  Session({"token " + kGithub});
  for (const std::string& bad :
       {std::string("zz"), std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(st->SetSetting("secret_scan_key", bad));
    auto one = Scan();
    auto all = retro::SecretScan(*st, *know).ScanRun(run);
    for (const auto& r : {one, all}) {
      ASSERT_FALSE(r.status);
      EXPECT_NE(r.status.error().Text().find("secret_scan_key"), std::string::npos);
      EXPECT_EQ(r.created, 0);
    }
    EXPECT_EQ(st->GetSetting("secret_scan_key", ""), bad);
    EXPECT_TRUE(Secrets().empty());
  }
}

TEST_F(SecretScanTest, ASecondScanFollowsTheEarlierSuggestionsFate) {
  Session({"token " + kGithub});
  ASSERT_EQ(Scan().created, 1);
  // What happens to the newest suggestion of the value, then what a new scan creates.
  struct Step {
    std::string label;
    std::string action;  // "", "accepted", "deferred", "rejected"
    int64_t created;
  };
  const std::vector<Step> steps = {
      {"still pending", "", 0},
      {"accepted", "accepted", 1},
      {"deferred", "deferred", 1},
      {"rejected, so suppressed", "rejected", 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    auto pending = Secrets("pending");
    ASSERT_EQ(pending.size(), 1u);
    if (step.action == "accepted") {
      ASSERT_TRUE(store::ResolveSuggestion(*st, pending[0].ID, "accepted"));
    } else if (!step.action.empty()) {
      auto decided = know->suggestions().Decide(pending[0].ID, step.action);
      ASSERT_TRUE(decided) << decided.error().Text();
    }
    auto r = Scan();
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.created, step.created);
  }
  EXPECT_TRUE(store::IsSecretSuppressed(*st, Hmac(Key(), kGithub)));
  EXPECT_TRUE(Secrets("pending").empty());
  EXPECT_EQ(Scan().created, 0);
  EXPECT_EQ(Secrets().size(), 3u);
}

TEST_F(SecretScanTest, APendingSuggestionAnywhereBlocksTheValue) {
  Session({"token " + kGithub});
  ASSERT_EQ(Scan().created, 1);
  // The same value in another project of another run.
  auto other_project = store::CreateProject(*st, "Outro", "")->ID;
  auto other_run = NewRun();
  Session({"token " + kGithub + " e " + kAws}, other_run, other_project);
  auto r = retro::SecretScan(*st, *know).ScanProject(other_run, other_project);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.created, 1);
  auto all = SecretsByName();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all["github_token"].ProjectID, project);
  EXPECT_EQ(all["aws_access_key"].ProjectID, other_project);
}

TEST_F(SecretScanTest, PendingLookupMatchesOnlyPendingDetectedSecretsWithThatHash) {
  const std::string h = std::string(63, 'b') + "1";
  struct Case {
    std::string label, type, hash, status;
    bool blocks;
  };
  const std::vector<Case> cases = {
      {"pending secret", "secret.detected", h, "pending", true},
      {"deferred secret", "secret.detected", h, "deferred", false},
      {"accepted secret", "secret.detected", h, "accepted", false},
      {"other type", "add_memory", h, "pending", false},
      {"other hash", "secret.detected", std::string(64, 'c'), "pending", false},
      {"hash as a prefix", "secret.detected", h + "0", "pending", false},
  };
  // A malformed payload among the rows does not break the lookup.
  store::Suggestion broken;
  broken.Type = "secret.detected";
  broken.Payload = "{não é json";
  ASSERT_TRUE(store::CreateSuggestion(*st, broken));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto id = Filed(c.type, c.hash, c.status);
    auto found = store::HasPendingSecretSuggestion(*st, h);
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(*found, c.blocks);
    ASSERT_TRUE(store::ResolveSuggestion(*st, id, "reverted"));  // out of the way of the next case
  }
}

TEST_F(SecretScanTest, BulkRejectionRejectsOnlyPendingSecretsAndSuppressesEach) {
  const std::string h1(64, '1'), h2(64, '2'), h3(64, '3'), h4(64, '4'), h5(64, '5');
  const std::string pending1 = Filed("secret.detected", h1);
  const std::string pending2 = Filed("secret.detected", h2);
  const std::string deferred = Filed("secret.detected", h3, "deferred");
  const std::string accepted = Filed("secret.detected", h4, "accepted");
  const std::string memory = Filed("add_memory", h5);
  EventsText();

  auto r = know->suggestions().RejectDetectedSecrets({pending1, deferred, accepted, memory, "nenhuma", pending2});
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.rejected, 2);
  struct Want {
    std::string id, status, hash;
    bool suppressed;
  };
  for (const auto& w : std::vector<Want>{{pending1, "rejected", h1, true},
                                         {pending2, "rejected", h2, true},
                                         {deferred, "deferred", h3, false},
                                         {accepted, "accepted", h4, false},
                                         {memory, "pending", h5, false}}) {
    SCOPED_TRACE(w.hash);
    EXPECT_EQ(store::GetSuggestion(*st, w.id)->Status, w.status);
    EXPECT_EQ(store::IsSecretSuppressed(*st, w.hash), w.suppressed);
  }
  const std::string published = EventsText();
  size_t resolved = 0;
  for (size_t at = 0; (at = published.find("suggestion.resolved", at)) != std::string::npos; at++) resolved++;
  EXPECT_EQ(resolved, 2u);

  // Already rejected: a second pass changes nothing.
  auto again = know->suggestions().RejectDetectedSecrets({pending1, pending2});
  ASSERT_TRUE(again.status);
  EXPECT_EQ(again.rejected, 0);
}

TEST_F(SecretScanTest, BulkRejectedScanFindingsAreNeverProposedAgain) {
  Session({"token " + kGithub, "chave " + kAws});
  ASSERT_EQ(Scan().created, 2);
  std::vector<std::string> ids;
  for (const auto& sg : Secrets("pending")) ids.push_back(sg.ID);
  auto r = know->suggestions().RejectDetectedSecrets(ids);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.rejected, 2);
  auto again = Scan();
  ASSERT_TRUE(again.status);
  EXPECT_EQ(again.created, 0);
}

TEST_F(SecretScanTest, AFailedRejectionSuppressesNothing) {
  const std::string hash(64, '9');
  auto id = Filed("secret.detected", hash, "accepted");
  auto decided = know->suggestions().Decide(id, "rejected");
  ASSERT_FALSE(decided);
  EXPECT_TRUE(decided.error().Is(ErrorKind::AlreadyResolved));
  EXPECT_FALSE(store::IsSecretSuppressed(*st, hash));
}

TEST_F(SecretScanTest, ReadsEverySessionPageByPage) {
  // Page size 2, one session per case: every secret sits past the first page.
  struct Case {
    std::string label;
    size_t events;
    size_t secret_at;
  };
  const std::vector<Case> cases = {
      {"three pages, last one short", 5, 4},
      {"two full pages", 4, 3},
      {"first event of the third page", 6, 4},
  };
  int64_t expected = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    std::vector<std::string> texts(c.events, "nada a ver aqui");
    texts[c.secret_at] = "password: valor-da-sessao-" + std::to_string(i);
    Session(texts);
    expected++;
  }
  auto r = Scan(2);
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.created, expected);
}

TEST_F(SecretScanTest, ARunScansEachOfItsProjectsOnly) {
  auto second = store::CreateProject(*st, "Segundo", "")->ID;
  Session({"token " + kGithub});
  Session({"chave " + kAws}, run, second);
  // Not this run's, or of no project: never read.
  Session({"Authorization: Bearer " + kBearer}, NewRun());
  {
    store::Session s;
    s.Adapter = "claude-code";
    s.Mode = "observed";
    s.Status = "observed";
    auto loose = store::CreateSession(*st, s);
    ASSERT_TRUE(store::AppendTranscriptEvent(*st, loose->ID, "user", "text", "password: " + kPassword, 0, 0));
    ASSERT_TRUE(store::AddRunSession(*st, run, loose->ID, ""));
  }
  auto r = retro::SecretScan(*st, *know).ScanRun(run);
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.created, 2);
  std::set<std::pair<std::string, std::string>> got;
  for (const auto& sg : Secrets()) got.insert({sg.ProjectID, sg.Title});
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{{project, "Segredo detectado: github_token"},
                                                                {second, "Segredo detectado: aws_access_key"}}));
}

TEST_F(SecretScanTest, AStoreErrorStopsTheProjectWithTheCountSoFar) {
  // The database refuses a second suggestion from now on.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("kelvra.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER only_one BEFORE INSERT ON suggestions "
                           "WHEN (SELECT count(*) FROM suggestions) >= 1 BEGIN SELECT RAISE(ABORT, 'disco cheio'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  Session({"token " + kGithub, "chave " + kAws, "password: " + kPassword});
  auto r = Scan();
  ASSERT_FALSE(r.status);
  EXPECT_NE(r.status.error().Text().find("disco cheio"), std::string::npos);
  EXPECT_EQ(r.created, 1);
  EXPECT_EQ(Secrets().size(), 1u);
}

TEST_F(SecretScanTest, AFailingProjectDoesNotStopTheRun) {
  // A project id with no project row: its suggestions cannot be stored. It
  // sorts before any real id, so the run goes on to the real project after it.
  Session({"token " + kGithub}, run, "!sem-projeto");
  Session({"chave " + kAws});
  auto r = retro::SecretScan(*st, *know).ScanRun(run);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.created, 1);
  auto all = Secrets();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Title, "Segredo detectado: aws_access_key");
}

TEST_F(SecretScanTest, ACanceledScanCreatesNothing) {
  Session({"token " + kGithub});
  std::stop_source stop;
  stop.request_stop();
  for (auto r : {retro::SecretScan(*st, *know).ScanProject(run, project, stop.get_token()),
                 retro::SecretScan(*st, *know).ScanRun(run, stop.get_token())}) {
    ASSERT_FALSE(r.status);
    EXPECT_TRUE(r.status.error().Is(ErrorKind::Canceled));
    EXPECT_EQ(r.created, 0);
  }
  EXPECT_TRUE(Secrets().empty());
}

}  // namespace
