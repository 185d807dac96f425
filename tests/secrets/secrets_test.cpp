// The secrets service over a real store: records and their checks, recipes
// in the project's memory, and the hand-out to agents under each policy,
// with its audit rows, scope and approval races.
#include "store/secrets.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "bus/bus.h"
#include "knowledge/service.h"
#include "secrets/service.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/sessions.h"
#include "store/store.h"
#include "support/knowledge_services.h"
#include "support/temp_dir.h"

using namespace kelvra;

namespace {

// Make gives this text to the value secrets it creates, so a single search for it in JSON, events
// or stored bytes shows whether a value leaked.
constexpr const char* kValue = "sk-valor-muito-secreto-0123456789";

// Runs the service on a real store, event bus and project memory. Tests act through svc and then
// check what it left behind in the audit rows and events; the service can be replaced over the
// same store to imitate a restart.
class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    st = std::move(*store::Store::Open(dir.File("kelvra.db")));
    // Subscribing before the services and projects exist means that no event a test causes can be
    // missed.
    events = std::make_unique<bus::Subscription>(bus.Subscribe());
    know = std::make_unique<KnowledgeServices>(st.get(), nullptr, &bus);
    project = *store::CreateProject(*st, "Loja", "");
    other = *store::CreateProject(*st, "Outro", "");
    NewService(true);
  }
  // Replaces the service while the store stays as it is. The key is the same on each call, so a
  // new service can still read values sealed by the previous one. The new service is built before
  // the old one is destroyed, so the two exist together for a moment. Without a vault, the service
  // gets a null pointer and a default state.
  void NewService(bool with_vault) {
    std::unique_ptr<vault::Vault> v;
    vault::VaultState state;
    if (with_vault) {
      v = std::make_unique<vault::Vault>(*vault::Cipher::New(std::string(32, 'k')), "password");
      state.available = true;
      state.source = "password";
    }
    svc = std::make_unique<secrets::Service>(st.get(), know.get(), &bus, std::move(v), state);
  }
  // An empty policy is passed on as it is, which lets a test see the default the service chooses.
  // On failure the test is marked as failed and an empty record is returned.
  store::Secret Make(const std::string& project_id, const std::string& name, const std::string& policy,
                     const std::string& mode = "value") {
    secrets::NewSecret in;
    in.project_id = project_id;
    in.name = name;
    in.mode = mode;
    in.policy = policy;
    if (mode == "value")
      in.value = kValue;
    else
      in.recipe = "peça ao time de infraestrutura";
    auto rec = svc->Create(in);
    EXPECT_TRUE(rec) << (rec ? "" : rec.error().Text());
    return rec ? *rec : store::Secret{};
  }
  store::Session Launched(const std::string& project_id, const std::string& status = "active") {
    store::Session s;
    s.ProjectID = project_id;
    s.Adapter = "claude-code";
    s.Mode = "wrapper";
    s.Status = status;
    return *store::CreateSession(*st, s);
  }
  // The store lists the newest row first, so reading backwards gives the actions in the order they
  // happened.
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    auto rows = store::ListAllSecretAudit(*st, 100, 0);
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) out.push_back(it->Action);
    return out;
  }
  // Answers the next approval request that appears with `approve`.
  std::jthread Answerer(bool approve) {
    // Fetch blocks until the user answers, so the answer has to come from another thread. It
    // answers one request and ends. If none appears, the jthread's destructor asks it to stop and
    // joins it. Callers must keep the result in a variable: a discarded one would be stopped and
    // joined before Fetch is even called.
    return std::jthread([this, approve](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto pending = svc->PendingApprovals();
        if (!pending.empty()) {
          EXPECT_TRUE(svc->Answer(pending.front().request_id, approve));
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // Takes the events out of the subscription as it reads them, so a second call returns only what
  // was published since the first.
  std::string AllEventText() {
    std::string all;
    while (auto e = events->TryNext()) all += e->Type + " " + e->Payload.dump() + "\n";
    return all;
  }

  // The order of these members matters, because they are destroyed in reverse. The service holds
  // plain pointers to the store, the knowledge services and the bus, so it must go before them,
  // and the directory is removed last, after the store has closed.
  TempDir dir;
  std::unique_ptr<store::Store> st;
  bus::Bus bus;
  std::unique_ptr<KnowledgeServices> know;
  std::unique_ptr<bus::Subscription> events;
  std::unique_ptr<secrets::Service> svc;
  store::Project project, other;
};

TEST_F(Secrets, RecordsNeverCarryTheValue) {
  auto v = Make(project.ID, "API_KEY", "always");
  auto r = Make(project.ID, "DB", "", "recipe");
  EXPECT_TRUE(v.HasValue);
  EXPECT_FALSE(r.HasValue);
  // The secret was created with an empty policy; asking on each access is what that turns into.
  EXPECT_EQ(r.Policy, "per_access");
  auto json = store::ToJsonList(*store::ListSecrets(*st, project.ID)).dump();
  EXPECT_EQ(json.find(kValue), std::string::npos);
  EXPECT_EQ(json.find("ciphertext"), std::string::npos);
  EXPECT_EQ(AllEventText().find(kValue), std::string::npos);
  // Stored encrypted, not in the clear.
  auto sealed = store::SecretCiphertext(*st, v.ID);
  EXPECT_EQ(sealed->find(kValue), std::string::npos);
}

TEST_F(Secrets, BadInputChangesNothing) {
  // The first three cases are global and fail on the name or the mode. The last is well formed but
  // names an unknown project, which is reported as NoRows and not as Invalid.
  struct Case {
    std::string project_id, name, mode, value;
    ErrorKind kind;
  } cases[] = {
      {"", "", "value", "x", ErrorKind::Invalid},
      {"", "X", "", "x", ErrorKind::Invalid},
      {"", "X", "valor", "x", ErrorKind::Invalid},
      {"nope", "X", "value", "x", ErrorKind::NoRows},
  };
  for (const auto& c : cases) {
    secrets::NewSecret in;
    in.project_id = c.project_id;
    in.name = c.name;
    in.mode = c.mode;
    in.value = c.value;
    auto r = svc->Create(in);
    ASSERT_FALSE(r) << c.name << "/" << c.mode;
    EXPECT_TRUE(r.error().Is(c.kind)) << r.error().Text();
  }
  EXPECT_TRUE(store::ListSecrets(*st, "")->empty());
  EXPECT_TRUE(svc->SetValue("nope", "x").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(svc->SetRecipe("nope", "x").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(svc->SetPolicy("nope", "always", false).error().Is(ErrorKind::NoRows));
  // Deleting an unknown secret succeeds, unlike the setters above, so a repeated delete is no
  // error.
  EXPECT_TRUE(svc->Delete("nope"));

  // A value can't be sealed without a vault, so the creation must fail before a record is stored.
  NewService(false);
  secrets::NewSecret in;
  in.name = "SEM_COFRE";
  in.mode = "value";
  in.value = "x";
  auto r = svc->Create(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "cofre indisponível");
  EXPECT_TRUE(store::ListSecrets(*st, "")->empty());
}

TEST_F(Secrets, OneNameOnceGloballyAndPerProjectEvenWhenCreatedTogether) {
  // The empty scope means global. It runs first, so a global TOKEN already exists when the
  // project's turn comes and must not count as a conflict there.
  for (const std::string& scope : {std::string(), project.ID}) {
    std::atomic<int> ok{0}, conflict{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&] {
        secrets::NewSecret in;
        in.project_id = scope;
        in.name = "TOKEN";
        in.mode = "recipe";
        auto r = svc->Create(in);
        if (r)
          ++ok;
        else if (r.error().Is(ErrorKind::Conflict))
          ++conflict;
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(ok, 1) << "scope '" << scope << "'";
    // Three losers must report Conflict exactly. Any other error raises neither counter and makes
    // this check fail.
    EXPECT_EQ(conflict, 3);
    // Listing the project returns one entry although the global secret of the same name exists, so
    // the list holds only the project's own secrets.
    EXPECT_EQ(store::ListSecrets(*st, scope)->size(), 1u);
  }
  // The same name in another project is another secret.
  Make(other.ID, "TOKEN", "always");
}

TEST_F(Secrets, RecipesEnterTheProjectMemoryOncePerName) {
  std::vector<std::thread> ts;
  // The three threads add to the same memory text at once. If one overwrote another's change, a
  // block would be missing below. The name is captured by value because the loop variable changes
  // between threads.
  for (const char* name : {"DB", "S3", "SMTP"}) ts.emplace_back([&, name] { Make(project.ID, name, "", "recipe"); });
  for (auto& t : ts) t.join();
  Make("", "GLOBAL", "", "recipe");
  auto mem = store::GetMemory(*st, project.ID)->Content;
  for (const char* name : {"DB", "S3", "SMTP"}) {
    EXPECT_NE(mem.find(std::string("<!-- secret:") + name + " -->\n## Segredo: " + name +
                       "\n\n> Receita: peça ao time de infraestrutura\n"),
              std::string::npos)
        << name;
  }
  // A global recipe belongs to no project, so no project memory receives it.
  EXPECT_EQ(mem.find("GLOBAL"), std::string::npos);
  EXPECT_EQ(store::GetMemory(*st, other.ID)->Content, "");
  // Deleted and created again: the memory already has its block.
  auto db = *store::ResolveSecret(*st, project.ID, "DB");
  // Deleting the secret leaves its block in place, and creating it again adds no second one. The
  // comparison of the whole text below would reveal either.
  ASSERT_TRUE(svc->Delete(db.ID));
  Make(project.ID, "DB", "", "recipe");
  EXPECT_EQ(store::GetMemory(*st, project.ID)->Content, mem);
}

TEST_F(Secrets, PoliciesDecideWhenTheUserIsAsked) {
  Make(project.ID, "SEMPRE", "always");
  Make(project.ID, "CADA", "per_access");
  Make(project.ID, "SESSAO", "per_session");
  Make(project.ID, "RECEITA", "per_access", "recipe");
  auto sess = Launched(project.ID);
  // The project is left empty, so the service has to take it from the session.
  secrets::Access a{.session_id = sess.ID, .project_id = "", .name = ""};

  a.name = "SEMPRE";
  EXPECT_EQ(*svc->Fetch(a), kValue);
  a.name = "RECEITA";
  EXPECT_EQ(*svc->Fetch(a), "peça ao time de infraestrutura");
  // The recipe was handed out without a question even though its policy is per_access; the
  // policy's approval step applies to values. This call also empties the event queue for the count
  // that follows.
  EXPECT_EQ(AllEventText().find("approval_requested"), std::string::npos);
  EXPECT_EQ(Actions(), (std::vector<std::string>{"requested", "granted", "requested", "granted"}));

  a.name = "SESSAO";
  {
    // The thread has to be running before Fetch blocks. The enclosing braces join it before the
    // next step, so it can't answer a later request.
    auto t = Answerer(true);
    EXPECT_EQ(*svc->Fetch(a), kValue);
  }
  // Nobody is there to answer now. If the service asked again, the request would time out and be
  // refused.
  EXPECT_EQ(*svc->Fetch(a), kValue);  // granted once for the session
  auto seen = AllEventText();
  size_t asked = 0;
  // Counts the requests published since the queue was last emptied: two fetches, but a single
  // question.
  for (size_t at = seen.find("secret.approval_requested"); at != std::string::npos;
       at = seen.find("secret.approval_requested", at + 1))
    ++asked;
  EXPECT_EQ(asked, 1u);

  a.name = "CADA";
  {
    auto t = Answerer(true);
    EXPECT_EQ(*svc->Fetch(a), kValue);
  }
  {
    // The approval just given does not carry over. The second access asks again, and this time the
    // answer is no.
    auto t = Answerer(false);
    auto denied = svc->Fetch(a);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().Text(), "acesso ao segredo negado pelo usuário");
  }
  auto all = Actions();
  std::vector<std::string> tail(all.end() - 4, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"requested", "granted", "requested", "denied"}));
  // Confirms that entry 0 is the secret meant, since the next line reads the same entry.
  EXPECT_EQ(store::ListSecrets(*st, project.ID)->at(0).Name, "CADA");
  EXPECT_TRUE(store::ListSecrets(*st, project.ID)->at(0).LastUsedAt.has_value());
}

TEST_F(Secrets, ATimedOutRequestIsRefusedAndALateAnswerFindsNothing) {
  // The setting is in seconds and stored as text; one second keeps the test short.
  ASSERT_TRUE(st->SetSetting("secret_approval_timeout_s", "1"));
  Make(project.ID, "CADA", "per_access");
  std::string request_id;
  // Notes the id of the request but doesn't answer it, so the request runs into its time limit
  // while the id stays available for the late answer.
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested() && request_id.empty()) {
      auto p = svc->PendingApprovals();
      if (!p.empty()) request_id = p.front().request_id;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  secrets::Access a{.session_id = "", .project_id = project.ID, .name = "CADA"};
  auto r = svc->Fetch(a);
  // The join must come before request_id is read, because the other thread writes it without a
  // lock.
  watcher.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "acesso ao segredo negado pelo usuário");
  EXPECT_FALSE(svc->Answer(request_id, true));
  EXPECT_EQ(Actions(), (std::vector<std::string>{"requested", "expired", "denied"}));
  // The list is newest first: "denied" is at 0, "expired" at 1 and "requested" at 2.
  EXPECT_EQ(store::ListAllSecretAudit(*st, 10, 0)->at(1).Detail, "aprovação expirou após 1s");
  EXPECT_NE(AllEventText().find("\"expired\":true"), std::string::npos);
}

TEST_F(Secrets, ASessionReadsOnlyItsOwnProjectAndOnlyWhileActive) {
  Make(other.ID, "ALHEIO", "always");
  Make("", "GLOBAL", "always");
  auto sess = Launched(project.ID);
  auto ended = Launched(project.ID, "ended");

  // A session is tied to its own project, so naming another one gets a refusal even for a secret
  // with the "always" policy. Global secrets are found from any project. An ended session gets
  // nothing, not even those.
  struct Case {
    std::string session, project, name;
    bool handed_out;
  } cases[] = {
      {sess.ID, other.ID, "ALHEIO", false},  // another project asked for
      {sess.ID, "", "ALHEIO", false},        // not found in its own project
      {sess.ID, "", "GLOBAL", true},        {sess.ID, project.ID, "GLOBAL", true},
      {ended.ID, "", "GLOBAL", false},  // the session is over
      {"", other.ID, "ALHEIO", true},   // no session: the project asked for
  };
  for (const auto& c : cases) {
    auto r = svc->Fetch({.session_id = c.session, .project_id = c.project, .name = c.name});
    EXPECT_EQ(r.has_value(), c.handed_out) << c.name << " in '" << c.project << "' by '" << c.session << "'";
    if (r) {
      EXPECT_EQ(*r, kValue);
    }
  }
  // The global secret's hand-out is audited in the project the lookup ran in.
  auto rows = *store::ListSecretAudit(*st, project.ID, 100, 0);
  int global_grants = 0;
  // The comparison adds 1 for a matching row and 0 otherwise. The two grants come from the active
  // session's two global cases; the ended session's attempt adds none.
  for (const auto& row : rows) global_grants += row.SecretName == "GLOBAL" && row.Action == "granted";
  EXPECT_EQ(global_grants, 2);
}

TEST_F(Secrets, NoValueWhenItsAuditRowCannotBeWritten) {
  Make(project.ID, "SEMPRE", "always");
  // The first round fails at the opening audit row. The second lets that one through and fails at
  // "granted", the last record before the value would be returned.
  for (const char* action : {"requested", "granted"}) {
    std::string sql = std::string("CREATE TEMP TRIGGER no_audit BEFORE INSERT ON secret_audit WHEN NEW.action = '") +
                      action + "' BEGIN SELECT RAISE(ABORT, 'disco cheio'); END";
    // A TEMP trigger exists only on the connection that created it, so this works because the
    // service's audit writes use that same connection. The handle is a temporary that is gone at
    // the end of the statement, before Fetch needs the store.
    ASSERT_EQ(sqlite3_exec(st->Acquire().db(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    auto r = svc->Fetch({.session_id = "", .project_id = project.ID, .name = "SEMPRE"});
    ASSERT_FALSE(r) << action;
    EXPECT_EQ(r.error().Text(), "falha ao registrar auditoria");
    // The trigger has to go before the next round creates another under the same name.
    ASSERT_EQ(sqlite3_exec(st->Acquire().db(), "DROP TRIGGER no_audit", nullptr, nullptr, nullptr), SQLITE_OK);
  }
}

TEST_F(Secrets, ErrorsOfTheHandOut) {
  secrets::NewSecret empty;
  empty.project_id = project.ID;
  empty.name = "VAZIO";
  empty.mode = "value";
  empty.policy = "always";
  // A value secret may be created without a value. The problem shows only at the hand-out, as a
  // failure to decrypt.
  ASSERT_TRUE(svc->Create(empty));
  struct Case {
    std::string name, text;
  } cases[] = {
      {"VAZIO", "falha ao decifrar segredo"},
      {"NADA", "segredo não encontrado: NADA"},
  };
  for (const auto& c : cases) {
    auto r = svc->Fetch({.session_id = "", .project_id = project.ID, .name = c.name});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
  }
  // The same secret now gives a different error, so the missing vault is noticed before any
  // decryption is tried.
  NewService(false);
  EXPECT_EQ(svc->Fetch({.session_id = "", .project_id = project.ID, .name = "VAZIO"}).error().Text(),
            "cofre indisponível");
}

TEST_F(Secrets, DeletedSecretsKeepTheirAuditRows) {
  auto s = Make(project.ID, "SEMPRE", "always");
  ASSERT_TRUE(svc->Fetch({.session_id = "", .project_id = project.ID, .name = "SEMPRE"}));
  ASSERT_TRUE(svc->Delete(s.ID));
  auto rows = *store::ListSecretAudit(*st, project.ID, 10, 0);
  // The rows are those of the one fetch, "requested" and "granted"; the deletion adds none to this
  // list.
  ASSERT_EQ(rows.size(), 2u);
  // The link to the secret is cleared while its name stays in the row, so old rows can only be
  // identified by name.
  EXPECT_FALSE(rows[0].SecretID.has_value());
  EXPECT_EQ(rows[0].SecretName, "SEMPRE");
  EXPECT_NE(AllEventText().find("secret.deleted"), std::string::npos);
}

}  // namespace

namespace {

// The masker follows every change of a value, and a new service (the vault
// opening again) finds every stored value of every project and the global ones.
TEST_F(Secrets, MaskerFollowsTheStoredValues) {
  const std::string text = std::string("antes ") + kValue + " depois";
  auto global = Make("", "GLOBAL", "always");
  EXPECT_EQ(svc->Masker().Mask(text), "antes [segredo GLOBAL] depois");

  ASSERT_TRUE(svc->SetValue(global.ID, "novo-valor-global-42"));
  EXPECT_EQ(svc->Masker().Mask(text), text) << "the old value is forgotten";
  EXPECT_EQ(svc->Masker().Mask("x novo-valor-global-42"), "x [segredo GLOBAL]");

  auto own = Make(project.ID, "DO_PROJETO", "always");
  // A recipe secret has no value, so the masker has nothing to replace for it.
  Make(other.ID, "RECEITA", "always", "recipe");
  // The new service has seen none of the changes above, so whatever it masks must come from the
  // store. The original text now belongs to the project's secret, and the global one has its newer
  // value.
  NewService(true);
  EXPECT_EQ(svc->Masker().Mask(text + " novo-valor-global-42"), "antes [segredo DO_PROJETO] depois [segredo GLOBAL]");

  ASSERT_TRUE(svc->Delete(own.ID));
  EXPECT_EQ(svc->Masker().Mask(text), text);

  // The values are still stored, but they can't be decrypted without a vault, so the text passes
  // through unchanged.
  NewService(false);
  EXPECT_EQ(svc->Masker().Mask("novo-valor-global-42"), "novo-valor-global-42") << "no vault: nothing is known";
}

}  // namespace

namespace {

// The injection switch lives under the project's own settings key; an
// unknown project stores nothing.
TEST_F(Secrets, InjectionSwitchIsStoredPerKnownProject) {
  const std::string key = "secrets_injection_enabled:" + project.ID;
  ASSERT_TRUE(svc->SetInjection(project.ID, true));
  EXPECT_EQ(st->GetSetting(key, ""), "true");
  // Switching off writes "false" instead of removing the key.
  ASSERT_TRUE(svc->SetInjection(project.ID, false));
  EXPECT_EQ(st->GetSetting(key, ""), "false");
  // The second argument is returned when the key is absent, so getting it back shows that nothing
  // was stored for the other project.
  EXPECT_EQ(st->GetSetting("secrets_injection_enabled:" + other.ID, "nenhum"), "nenhum");

  auto unknown = svc->SetInjection("no-such-project", true);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrorKind::NoRows));
  EXPECT_EQ(st->GetSetting("secrets_injection_enabled:no-such-project", "nenhum"), "nenhum");
}

}  // namespace
