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

int64_t WindowStartMs(int64_t window_days) {
  // No window, or one longer than a hundred years: the whole history.
  if (window_days <= 0 || window_days > kWholeHistoryAboveDays) return 0;
  const int64_t now = NowMs();
  std::time_t secs = static_cast<std::time_t>(now / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  local.tm_mday -= static_cast<int>(window_days);
  local.tm_isdst = -1;  // the offset of the earlier day, across a change of summer time
  std::time_t back = std::mktime(&local);
  return static_cast<int64_t>(back) * 1000 + now % 1000;
}

Inventory::Inventory(store::Store* st, std::vector<const adapter::Adapter*> observers)
    : store_(st), observers_(std::move(observers)) {}

Result<InventoryReport> Inventory::Scan(int64_t since_ms, const InventoryProgress& progress) const {
  InventoryReport rep;
  std::map<std::pair<std::string, std::string>, size_t> folder_at;  // (cli, dir) -> index in Folders
  for (const adapter::Adapter* obs : observers_) {
    const std::string id = obs->ID();
    Result<std::vector<adapter::ExternalSession>> found;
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
      if (inv.OldestMs == 0 || t < inv.OldestMs) inv.OldestMs = t;
      if (t > inv.NewestMs) inv.NewestMs = t;
      // A failed lookup counts as unknown and not analysed.
      auto held = store::ExternalRefStatus(*store_, s.ExternalRef);
      store::ExternalRefState state = held ? *held : store::ExternalRefState{};
      if (state.Known) ++inv.AlreadyKnown;
      if (!state.Analyzed) ++rep.EstimatedInvocations;
      if (!s.Dir.empty()) {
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
