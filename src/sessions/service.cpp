/*
 * Changes existing sessions on request and tells the bus about it. Rename, Classify and Promote
 * each do their store work in one transaction and publish only after it has succeeded, so
 * listeners do not hear of a change that failed. End and Delete also depend on the terminal
 * manager, because the program may still be running.
 */
#include "sessions/service.h"

#include "bus/bus.h"
#include "bus/events.h"
#include "sessions/deletion.h"
#include "sessions/manager.h"
#include "store/store.h"

namespace kelvra::sessions {

Result<store::Session> Service::Rename(const std::string& id, const std::string& title) {
  store::Session sess;
  auto st = store_->Acquire().Transaction([&]() -> Status {
    if (auto set = store::SetSessionTitle(*store_, id, title); !set) return set;
    // Read inside the same transaction, so the returned record belongs to this rename.
    auto got = store::GetSession(*store_, id);
    if (!got) return Fail(got.error());
    sess = std::move(*got);
    return Ok();
  });
  if (!st) return Fail(st.error());
  if (bus_) bus_->Publish(bus::events::kSessionUpdated, bus::events::SessionUpdated(id));
  return sess;
}

Status Service::Classify(const std::string& id, const std::string& project_id) {
  auto st = store_->Acquire().Transaction([&]() -> Status {
    // An unknown project fails here, before the session is touched.
    if (auto p = store::GetProject(*store_, project_id); !p) return Fail(p.error());
    return store::ClassifySession(*store_, id, project_id);
  });
  if (!st) return st;
  if (bus_) bus_->Publish(bus::events::kSessionClassified, bus::events::SessionClassified(id, project_id));
  return Ok();
}

Result<store::Project> Service::Promote(const std::string& id, const std::string& name,
                                        const std::string& description) {
  store::Project project;
  auto st = store_->Acquire().Transaction([&]() -> Status {
    // Checked first: an unknown session must not leave a new project behind.
    if (auto sess = store::GetSession(*store_, id); !sess) return Fail(sess.error());
    auto p = store::PromoteSessionToProject(*store_, id, name, description);
    if (!p) return Fail(p.error());
    project = std::move(*p);
    return Ok();
  });
  if (!st) return Fail(st.error());
  // Sends the same event as Classify, with the new project's id, since promoting also places the
  // session in a project.
  if (bus_) bus_->Publish(bus::events::kSessionClassified, bus::events::SessionClassified(id, project.ID));
  return project;
}

Status Service::End(const std::string& id) {
  // The kill runs outside any transaction: it waits for the program, whose
  // exit is recorded by the manager through the same store.
  bool was_running = terminals_ && terminals_->Running(id);
  if (was_running)
    if (auto st = terminals_->Kill(id); !st) return st;
  // Reached for a session that was not running too, so one without a live program can still be
  // ended.
  if (auto st = store::EndSession(*store_, id); !st) return st;
  // For a program that was running, the manager's OnExit publishes the end; doing it here as well
  // would announce it twice.
  if (!was_running && bus_) bus_->Publish(bus::events::kSessionEnded, bus::events::SessionEnded(id));
  return Ok();
}

Status Service::Delete(const std::string& id) {
  // Both are needed: the terminals to refuse a running session, the workspaces to remove a scratch
  // folder.
  if (!terminals_ || !ws_) return Fail("sessões indisponíveis", ErrorKind::Unavailable);
  return DeleteSession(*store_, bus_, *terminals_, *ws_, id);
}

}  // namespace kelvra::sessions
