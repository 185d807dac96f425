/*
 * Folds what each observer discovers into one report in a single pass per session: counts, time
 * span, store state and folder group. Scan takes the observers in order, asks the store about each
 * session it is given and keeps nothing between calls; ToJson then gives the finished report its
 * JSON form.
 */
#include "retro/inventory.h"

#include <ctime>
#include <utility>

#include "adapter/adapter.h"
#include "core/clock.h"
#include "store/sessions.h"
#include "store/store.h"

namespace kelvra::retro {

Json ToJson(const InventoryReport& r) {
  Json per_cli = Json::object();
  for (const auto& [id, c] : r.PerCLI)
    per_cli[id] = Json{{"sessions", c.Sessions},
                       {"already_known", c.AlreadyKnown},
                       {"oldest_ms", c.OldestMs},
                       {"newest_ms", c.NewestMs}};
  Json folders = nullptr;
  if (!r.Folders.empty()) {
    folders = Json::array();
    for (const auto& f : r.Folders) folders.push_back(Json{{"dir", f.Dir}, {"sessions", f.Sessions}, {"cli", f.CLI}});
  }
  return Json{{"per_cli", std::move(per_cli)},
              {"folders", std::move(folders)},
              {"estimated_invocations", r.EstimatedInvocations}};
}

Inventory::Inventory(store::Store* st, std::vector<const adapter::Adapter*> observers)
    : store_(st), observers_(std::move(observers)) {}

Result<InventoryReport> Inventory::Scan(int64_t since_ms, const InventoryProgress& progress) const {
  InventoryReport rep;
  std::map<std::pair<std::string, std::string>, size_t> folder_at;  // (cli, dir) -> index in Folders
  for (const adapter::Adapter* obs : observers_) {
    const std::string id = obs->ID();
    Result<std::vector<adapter::ExternalSession>> found;
    // Null for an adapter that cannot report progress. Such an adapter, like a call without a
    // progress callback, takes the plain discovery below.
    auto* pd = dynamic_cast<const adapter::ProgressDiscoverer*>(obs);
    if (progress && pd)
      found = pd->DiscoverSessionsProgress(since_ms, [&](int done, int total) { progress(id, done, total); });
    else
      found = obs->DiscoverSessions(since_ms);
    if (!found) return Fail(found.error());

    CLIInventory inv;
    for (const auto& s : *found) {
      ++inv.Sessions;
      const int64_t t = s.UpdatedAt;
      // Zero stands for "nothing seen yet", so the first session sets both ends. Times 500, 300,
      // 900 leave OldestMs at 300 and NewestMs at 900.
      if (inv.OldestMs == 0 || t < inv.OldestMs) inv.OldestMs = t;
      if (t > inv.NewestMs) inv.NewestMs = t;
      // A failed lookup counts as unknown and not analysed.
      auto held = store::ExternalRefStatus(*store_, s.ExternalRef);
      store::ExternalRefState state = held ? *held : store::ExternalRefState{};
      if (state.Known) ++inv.AlreadyKnown;
      // Independent of Known: a session the store holds but has not analysed raises both
      // AlreadyKnown and the estimate.
      if (!state.Analyzed) ++rep.EstimatedInvocations;
      if (!s.Dir.empty()) {
        // The size before the push is the index the new group will get; for a known (cli, dir)
        // pair try_emplace keeps the old index. Two CLIs in the same folder make two groups.
        auto [it, fresh] = folder_at.try_emplace({id, s.Dir}, rep.Folders.size());
        if (fresh) rep.Folders.push_back(FolderGroup{s.Dir, 0, id});
        ++rep.Folders[it->second].Sessions;
      }
    }
    rep.PerCLI[id] = inv;
  }
  return rep;
}

}  // namespace kelvra::retro
