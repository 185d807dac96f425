#include "importer/importer.h"

#include <sys/stat.h>

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.h"
#include "bus/bus.h"
#include "bus/events.h"
#include "core/log.h"
#include "core/text.h"
#include "metasession/meta.h"
#include "store/headless_sessions.h"
#include "store/import_state.h"
#include "store/projects.h"
#include "store/store.h"

namespace kelvra::importer {
namespace {

// Ends an import whose session turned out to be one of our own runs.
constexpr std::string_view kOwnRun = "sessão de uma execução própria";

std::optional<int64_t> TimeOrNone(int64_t ms) { return ms > 0 ? std::optional<int64_t>(ms) : std::nullopt; }

store::ImportEvent ViewOf(const adapter::TranscriptEvent& e) {
  return {e.Role, e.Kind, e.Content, e.TokensIn, e.TokensOut, e.CreatedAt};
}

// How far a session's source was read: the CLI's last update time, with the
// size and time of the files that hold the session: its own file, or the
// files in its folder (gemini keeps a session as a folder). Sessions in one
// shared database are followed by the update time alone.
std::string MarkOf(const adapter::ExternalSession& s, bool shared_file,
                   const std::unordered_map<std::string, adapter::SourceFile>& files) {
  std::string mark = fmt::format("u:{}", s.UpdatedAt);
  if (shared_file || s.Path.empty()) return mark;
  struct stat st;
  if (::stat(s.Path.c_str(), &st) != 0) return mark;
  if (S_ISREG(st.st_mode))
    return mark + fmt::format(":f:{}:{}", static_cast<int64_t>(st.st_size),
                              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  if (!S_ISDIR(st.st_mode)) return mark;
  int64_t size = 0, newest = 0;
  std::string prefix = s.Path + "/";
  for (const auto& [path, f] : files)
    if (path.compare(0, prefix.size(), prefix) == 0) size += f.Size, newest = std::max(newest, f.MtimeNs);
  return mark + fmt::format(":d:{}:{}", size, newest);
}

}  // namespace

Importer::Importer(store::Store* st, bus::Bus* bus) : store_(st), bus_(bus) {}

AdapterReport Importer::Import(const adapter::Adapter& a, std::stop_token stop) {
  AdapterReport rep;
  const std::string id = a.ID();
  std::vector<adapter::ExternalSession> found;
  std::unordered_map<std::string, adapter::SourceFile> files;
  std::vector<store::ImportFile> changed;
  std::vector<std::string> gone;
  auto* source = dynamic_cast<const adapter::FileSource*>(&a);
  if (source) {
    auto listed = source->ListSourceFiles();
    if (!listed) {
      rep.Error = listed.error().Text();
      return rep;
    }
    auto before = store::ImportFiles(*store_, id);
    std::unordered_map<std::string, store::ImportFile> seen = before ? std::move(*before) : decltype(seen){};
    std::vector<std::string> paths;
    for (auto& f : *listed) {
      auto it = seen.find(f.Path);
      if (it == seen.end() || it->second.Size != f.Size || it->second.MtimeNs != f.MtimeNs) {
        paths.push_back(f.Path);
        changed.push_back({f.Path, f.Size, f.MtimeNs});
      }
      if (it != seen.end()) seen.erase(it);
      files.emplace(f.Path, std::move(f));
    }
    for (auto& [path, f] : seen) gone.push_back(path);
    if (!paths.empty()) {
      auto d = source->DiscoverInFiles(paths);
      if (!d) {
        rep.Error = d.error().Text();
        return rep;
      }
      found = std::move(*d);
    }
  } else {
    auto d = a.DiscoverSessions(0);
    if (!d) {
      rep.Error = d.error().Text();
      return rep;
    }
    found = std::move(*d);
  }

  std::unordered_map<std::string, int> per_path;
  for (const auto& s : found) ++per_path[s.Path];
  for (const auto& s : found) {
    if (stop.stop_requested()) {
      rep.Error = "importação interrompida";
      break;
    }
    if (s.ExternalRef.empty() || store::IsHeadlessSession(*store_, s.ExternalRef)) continue;
    auto known = store::FindImportedSession(*store_, s.ExternalRef);
    if (!known) {
      rep.Error = known.error().Text();
      break;
    }
    std::string mark = MarkOf(s, per_path[s.Path] > 1, files);
    if (*known && (*known)->Mark == mark) continue;
    adapter::SessionRef ref{s.Adapter.empty() ? id : s.Adapter, s.ExternalRef, s.Path};
    int64_t count = 0;
    bool read_failed = false;

    if (*known) {
      const auto& k = **known;
      int64_t skip = k.Pruned ? INT64_MAX : k.SourceEvents;
      auto wrote = store::ImportMoreEvents(
          *store_, k, mark, TimeOrNone(s.UpdatedAt), [&](store::ImportSink& sink) -> Result<int64_t> {
            Status add = Ok();
            auto st = adapter::ForEachEvent(a, ref, [&](adapter::TranscriptEvent&& e) {
              if (stop.stop_requested()) return false;
              if (count++ >= skip) add = sink.Add(ViewOf(e));
              return static_cast<bool>(add);
            });
            if (!add) return Fail(add.error());
            if (stop.stop_requested()) return Fail(Error("importação interrompida", ErrorKind::Canceled));
            if (!st) read_failed = true;
            // Never count fewer than were taken: a source read short is read again later.
            return std::max(count, k.SourceEvents);
          });
      if (!wrote) {
        rep.Error = wrote.error().Text();
        break;
      }
      if (wrote->Added > 0) {
        ++rep.Updated;
        if (bus_) bus_->Publish(bus::events::kSessionUpdated, bus::events::SessionUpdated(wrote->SessionID));
      }
      continue;
    }

    store::NewImport rec{ref.Adapter, s.ExternalRef, s.Title, s.Dir, "", TimeOrNone(s.StartedAt),
                         TimeOrNone(s.UpdatedAt)};
    if (!s.Dir.empty()) {
      if (auto p = store::ProjectByDir(*store_, s.Dir)) rec.ProjectID = p->ID;
    }
    auto wrote = store::ImportNewSession(*store_, rec, mark, [&](store::ImportSink& sink) -> Result<int64_t> {
      Status add = Ok();
      bool own = false, seen_user = false;
      auto st = adapter::ForEachEvent(a, ref, [&](adapter::TranscriptEvent&& e) {
        if (stop.stop_requested()) return false;
        // The user's first words (a message holding only the context some
        // CLIs send first does not count).
        if (!seen_user && e.Role == "user" && !IsBlank(metasession::SkipSessionContext(e.Content))) {
          seen_user = true;
          if (metasession::IsKelvraMeta(e.Content)) {
            own = true;
            return false;
          }
        }
        ++count;
        add = sink.Add(ViewOf(e));
        return static_cast<bool>(add);
      });
      if (own) return Fail(Error(std::string(kOwnRun), ErrorKind::NotSupported));
      if (!add) return Fail(add.error());
      if (stop.stop_requested()) return Fail(Error("importação interrompida", ErrorKind::Canceled));
      if (!st) read_failed = true;
      return count;
    });
    if (!wrote) {
      if (wrote.error().Is(ErrorKind::NotSupported)) continue;  // one of our own runs
      rep.Error = wrote.error().Text();
      break;
    }
    if (read_failed) Logf("importer {}: transcrição de {} lida em parte", id, s.ExternalRef);
    ++rep.Imported;
    if (bus_) bus_->Publish(bus::events::kSessionImported, Json{{"adapter", ref.Adapter}, {"id", wrote->SessionID}});
  }
  // Files are remembered only once every session in them is stored, so an
  // interrupted import reads them again next time.
  if (rep.Error.empty()) {
    if (auto st = store::SaveImportFiles(*store_, id, changed, gone); !st) rep.Error = st.error().Text();
  }
  return rep;
}

}  // namespace kelvra::importer
