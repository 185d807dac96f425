// The HTTP service in process over a real store, mirror and bus in a
// temporary data directory: requests go through the same guards and router
// as in the server, answers are recorded.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "core/json.h"
#include "httpapi/server.h"
#include "knowledge/service.h"
#include "knowledge/settings.h"
#include "mirror/mirror.h"
#include "sessions/service.h"
#include "store/store.h"
#include "support/files.h"
#include "support/knowledge_services.h"
#include "support/recorder.h"
#include "support/temp_dir.h"

class ApiTest : public ::testing::Test {
 public:
  struct Answer {
    int status;
    std::string body;
    kelvra::Json json;
    std::map<std::string, std::string> headers;
  };

 protected:
  void SetUp() override {
    auto s = kelvra::store::Store::Open(dir.File("kelvra.db"));
    ASSERT_TRUE(s) << s.error().Text();
    st = std::move(*s);
    st->SetDataDir(dir.path.string());
    mirror = std::make_unique<kelvra::mirror::Mirror>(dir.path.string());
    knowledge = std::make_unique<KnowledgeServices>(st.get(), mirror.get(), &bus);
    events = std::make_unique<kelvra::bus::Subscription>(bus.Subscribe());
    kelvra::httpapi::Deps d;
    d.store = st.get();
    d.knowledge = knowledge.get();
    d.bus = &bus;
    // No terminals: nothing runs, so a kill only ends the record.
    session_edits = std::make_unique<kelvra::sessions::Service>(st.get(), &bus, nullptr, nullptr);
    d.sessions = session_edits.get();
    settings = std::make_unique<kelvra::knowledge::Settings>(st.get(), &bus);
    d.settings = settings.get();
    server = std::make_unique<kelvra::httpapi::Server>(d, false);
  }

  Answer Call(const std::string& method, const std::string& target, const std::string& body = "") {
    Recorder w;
    kelvra::http::Request req = MakeRequest(method, target);
    req.body = body;
    server->ServeHTTP(req, w);
    Answer a{w.status, w.body, kelvra::Json(), w.headers};
    if (w.headers["Content-Type"] == "application/json") a.json = kelvra::Json::parse(w.body);
    return a;
  }
  // A file of the data directory.
  std::string Slurp(const std::string& rel) { return ReadWholeFile(dir.path / rel); }
  std::string NewProject(const std::string& name) {
    auto a = Call("POST", "/api/projects", kelvra::Json{{"name", name}}.dump());
    EXPECT_EQ(a.status, 201) << a.body;
    return a.json["id"].get<std::string>();
  }
  // The events published since the last call, as "type payload".
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    while (auto ev = events->TryNext()) out.push_back(ev->Type + " " + ev->Payload.dump());
    return out;
  }

  TempDir dir;
  std::unique_ptr<kelvra::store::Store> st;
  std::unique_ptr<kelvra::mirror::Mirror> mirror;
  std::unique_ptr<KnowledgeServices> knowledge;
  kelvra::bus::Bus bus;
  std::unique_ptr<kelvra::bus::Subscription> events;
  std::unique_ptr<kelvra::sessions::Service> session_edits;
  std::unique_ptr<kelvra::knowledge::Settings> settings;
  std::unique_ptr<kelvra::httpapi::Server> server;
};
