// A session's edits from outside its terminal: each one changes the store in
// one transaction and then announces itself on the bus; a refused one
// changes nothing and announces nothing.
#include "sessions/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "sessions/launch_fixture.h"
#include "store/projects.h"
#include "store/sessions.h"

namespace {

// Puts the service on top of the launch fixture, with the same store, bus, terminals and
// workspace. A session started through the launcher is therefore one the service can see and stop.
class Edits : public Launch {
 protected:
  void SetUp() override {
    // Comes first, because the service below takes pointers to what the base creates.
    Launch::SetUp();
    svc = std::make_unique<sessions::Service>(st.get(), &bus, terminals.get(), &ws);
  }
  // Creates just the record. No program runs behind it, which is what the "not running" case
  // relies on.
  std::string NewSession() {
    store::Session rec;
    rec.Adapter = "shell";
    rec.Mode = "wrapper";
    return store::CreateSession(*st, rec)->ID;
  }
  // The events published since the last call, as "type payload".
  std::vector<std::string> Events() {
    // Empties the queue, so a call whose result is ignored serves to discard earlier events before
    // the step under test.
    std::vector<std::string> out;
    while (auto ev = events->TryNext()) out.push_back(ev->Type + " " + ev->Payload.dump());
    return out;
  }
  std::unique_ptr<sessions::Service> svc;
};

TEST_F(Edits, EachEditPublishesItsEvent) {
  std::string project = store::CreateProject(*st, "Loja", "")->ID;
  struct Case {
    const char* name;
    // Returns the payload instead of listing it in the table, because promoting creates a project
    // whose id is known only afterwards.
    std::function<std::string(const std::string& id)> edit;  // the payload it announces
    const char* event;
    // Receives the session read back from the store after the edit. It is null for delete, where
    // there is no record left to read.
    std::function<void(const store::Session&)> check;
  };
  const Case cases[] = {
      {"rename",
       [&](const std::string& id) {
         auto sess = svc->Rename(id, "Novo título");
         EXPECT_TRUE(sess) << sess.error().Text();
         if (sess) EXPECT_EQ(sess->Title, "Novo título");
         return Json{{"id", id}}.dump();
       },
       "session.updated", [](const store::Session& s) { EXPECT_EQ(s.Title, "Novo título"); }},
      {"classify",
       [&](const std::string& id) {
         EXPECT_TRUE(svc->Classify(id, project));
         return Json{{"id", id}, {"project_id", project}}.dump();
       },
       "session.classified", [&](const store::Session& s) { EXPECT_EQ(s.ProjectID, project); }},
      {"promote",
       [&](const std::string& id) {
         auto p = svc->Promote(id, "Promovido", "descrição");
         EXPECT_TRUE(p) << p.error().Text();
         // A failed promotion gives an empty id here, so the case reports a mismatch instead of
         // reading a missing project.
         return Json{{"id", id}, {"project_id", p ? p->ID : ""}}.dump();
       },
       "session.classified",
       [&](const store::Session& s) { EXPECT_EQ(store::GetProject(*st, s.ProjectID)->Name, "Promovido"); }},
      {"end (not running)",
       [&](const std::string& id) {
         EXPECT_TRUE(svc->End(id));
         return Json{{"id", id}}.dump();
       },
       "session.ended", [](const store::Session& s) { EXPECT_EQ(s.Status, "ended"); }},
      {"delete",
       [&](const std::string& id) {
         EXPECT_TRUE(svc->Delete(id));
         EXPECT_FALSE(store::GetSession(*st, id));
         return Json{{"id", id}}.dump();
       },
       "session.deleted", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = NewSession();
    Events();
    std::string payload = c.edit(id);
    // The whole list is compared as text: a second event, an extra key or another value fails the
    // case.
    EXPECT_EQ(Events(), std::vector<std::string>{std::string(c.event) + " " + payload});
    if (c.check) c.check(*store::GetSession(*st, id));
  }
}

TEST_F(Edits, RefusedEditsChangeNothingAndAnnounceNothing) {
  std::string id = NewSession();
  Events();
  auto renamed = svc->Rename("nope", "x");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().Is(ErrorKind::NoRows));
  // Session and project are both looked up: this call has a real project and an unknown session,
  // the next one the reverse.
  EXPECT_TRUE(svc->Classify("nope", store::CreateProject(*st, "Loja", "")->ID).error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(svc->Classify(id, "no-such-project").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(svc->End("nope").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(svc->Delete("nope").error().Is(ErrorKind::NoRows));
  // An unknown session leaves no project behind.
  auto promoted = svc->Promote("nope", "Órfão", "");
  ASSERT_FALSE(promoted);
  EXPECT_TRUE(promoted.error().Is(ErrorKind::NoRows));
  // The one project is "Loja", created for the Classify call above. A promotion that stored its
  // project before finding the session missing would make it two.
  EXPECT_EQ(store::ListProjects(*st)->size(), 1u);
  EXPECT_EQ(store::GetSession(*st, id)->ProjectID, "");
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(store::GetSession(*st, id)->Status, "active");
}

TEST_F(Edits, EndingARunningSessionStopsItsProgramAndAnnouncesTheEndOnce) {
  auto sess = launcher->Launch({.adapter_id = "shell"});
  ASSERT_TRUE(sess) << sess.error().Text();
  ASSERT_TRUE(terminals->Running(sess->ID));
  Events();
  ASSERT_TRUE(svc->End(sess->ID));
  // Checked with no wait, so End must not return before the program has stopped.
  EXPECT_FALSE(terminals->Running(sess->ID));
  EXPECT_EQ(store::GetSession(*st, sess->ID)->Status, "ended");
  // The measurements of its context come and go on their own; the end is announced once.
  std::vector<std::string> ends;
  // The space after the type keeps the prefix from matching a longer type name.
  for (auto& e : Events())
    if (e.rfind("session.context ", 0) != 0) ends.push_back(e);
  // The terminal manager publishes session.ended when a program exits, and the service publishes
  // it for a session that is not running. Ending a running one passes through both, yet must give
  // a single event.
  EXPECT_EQ(ends, (std::vector<std::string>{"session.ended " + Json{{"id", sess->ID}}.dump()}));
  // A running session cannot be deleted.
  auto again = launcher->Launch({.adapter_id = "shell"});
  ASSERT_TRUE(again);
  auto refused = svc->Delete(again->ID);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::Conflict));
}

TEST(EditsWithoutTerminals, DeletingIsUnavailableAndEndingOnlyEnds) {
  TempDir dir;
  auto st = std::move(*store::Store::Open(dir.File("kelvra.db")));
  bus::Bus bus;
  auto events = bus.Subscribe();
  // Both optional parts are null: no terminals and no workspace manager.
  sessions::Service svc(st.get(), &bus, nullptr, nullptr);
  store::Session rec;
  rec.Adapter = "shell";
  rec.Mode = "wrapper";
  std::string id = store::CreateSession(*st, rec)->ID;
  // Refused although the session exists and nothing runs. The record stays, and the End below
  // works on it.
  EXPECT_TRUE(svc.Delete(id).error().Is(ErrorKind::Unavailable));
  ASSERT_TRUE(svc.End(id));
  EXPECT_EQ(store::GetSession(*st, id)->Status, "ended");
  // The first event in the queue is the end, so the refused deletion published nothing before it.
  auto ev = events.TryNext();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, "session.ended");
}

}  // namespace
