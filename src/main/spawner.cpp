/*
 * Creates the session record, builds spawn options from its id, has the adapter turn them into a
 * command and hands that to the wrapper. The first step to fail ends the chain with its error.
 */
#include "main/spawner.h"

#include "adapter/adapter.h"
#include "store/sessions.h"
#include "workspace/workspace.h"
#include "wrapper/manager.h"

namespace kelvra::cmd {

Result<std::string> wrapperSpawner::Spawn(const std::string& project_id, const std::string& primer,
                                          const std::string& continues) const {
  store::Session rec;
  rec.ProjectID = project_id;
  rec.Adapter = adapter->ID();
  rec.Mode = "wrapper";
  if (!continues.empty()) rec.Continues = continues;
  auto sess = store::CreateSession(*store, rec);
  if (!sess) return Fail(sess.error());
  auto opts = wrapper::BuildSpawnOpts(*store, *workspace, sess->ID, port, "");
  if (!opts) return Fail(opts.error());
  if (!primer.empty()) opts->Primer = primer;
  auto cmd = adapter->BuildInteractive(*opts);
  if (!cmd) return Fail(cmd.error());
  // The record exists before the process does, so a failed start ends it again.
  if (auto st = wrapper->Spawn(sess->ID, std::move(*cmd)); !st) {
    (void)store::EndSession(*store, sess->ID);
    return Fail(st.error());
  }
  return sess->ID;
}

}  // namespace kelvra::cmd
