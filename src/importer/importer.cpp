#include "importer/importer.h"

#include <fmt/core.h>
#include <sys/stat.h>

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

// The title of an imported session: the user's first words, else the CLI's
// own title, else "Sessão <CLI> em <pasta>".
class Titler {
 public:
  // Looks at one event in order; true once the first real user message was seen.
  void See(const adapter::TranscriptEvent& e) {
    if (!from_user_.empty() || e.Role != "user" || (e.Kind != "text" && !e.Kind.empty())) return;
    from_user_ = metasession::TitleFromUserText(e.Content);
  }
  std::string Title(const adapter::ExternalSession& s, std::string_view adapter_id) const {
    if (!from_user_.empty()) return from_user_;
    if (!IsBlank(s.Title) && s.Title != s.ExternalRef) return metasession::TitleFromUserText(s.Title);
    return metasession::FallbackTitle(adapter_id, s.Dir);
  }

 private:
  std::string from_user_;
};

// How far a session's source was read: the CLI's last update time, with the
// size and time of the files that hold the session: its own file, or the
// files in its folder (gemini's older layout keeps a session as a folder).
// Sessions in one shared database are followed by the update time alone.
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

store::TranscriptEvent ToStoreEvent(adapter::TranscriptEvent&& e) {
  store::TranscriptEvent ev;
  ev.Role = std::move(e.Role);
  ev.Kind = std::move(e.Kind);
  ev.Content = std::move(e.Content);
  ev.Tool = std::move(e.Tool);
  ev.CallID = std::move(e.CallID);
  ev.IsError = e.IsError;
  ev.Model = std::move(e.Model);
  ev.TokensIn = e.TokensIn;
  ev.TokensOut = e.TokensOut;
  ev.CacheRead = e.CacheRead;
  ev.CacheWrite = e.CacheWrite;
  ev.CreatedAt = e.CreatedAt;
  return ev;
}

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
    if (!s.FormerRef.empty() && s.FormerRef != s.ExternalRef) {
      // Stored by an earlier reader under another reference: that row (with
      // the user's decisions on it) becomes this session, read anew.
      if (auto moved = store::MoveImportedSession(*store_, s.FormerRef, s.ExternalRef); !moved) {
        rep.Error = moved.error().Text();
        break;
      }
    }
    auto known = store::FindImportedSession(*store_, s.ExternalRef);
    if (!known) {
      rep.Error = known.error().Text();
      break;
    }
    std::string mark = MarkOf(s, per_path[s.Path] > 1, files);
    if (*known && (*known)->Mark == mark && !(*known)->Reimport) continue;
    adapter::SessionRef ref{s.Adapter.empty() ? id : s.Adapter, s.ExternalRef, s.Path};
    int64_t count = 0;
    // A source that could not be read whole: what was read is kept and the
    // report says why the rest is missing.
    auto note_read_failure = [&](const Status& st) {
      std::string note = fmt::format("transcrição de {} lida em parte: {}", s.ExternalRef, st.error().Text());
      Logf("importer {}: {}", id, note);
      rep.Notes.push_back(std::move(note));
    };

    if (*known) {
      const auto& k = **known;
      int64_t skip = k.Pruned ? INT64_MAX : k.Reimport ? 0 : k.SourceEvents;
      Titler titler;
      auto wrote = store::ImportMoreEvents(
          *store_, k, mark, TimeOrNone(s.UpdatedAt), [&](store::ImportSink& sink) -> Result<store::ImportRead> {
            Status add = Ok();
            auto st = adapter::ForEachEvent(a, ref, [&](adapter::TranscriptEvent&& e) {
              if (stop.stop_requested()) return false;
              if (k.Reimport) titler.See(e);
              if (count++ >= skip) add = sink.Add(ToStoreEvent(std::move(e)));
              return static_cast<bool>(add);
            });
            if (!add) return Fail(add.error());
            if (stop.stop_requested()) return Fail(Error("importação interrompida", ErrorKind::Canceled));
            if (!st) note_read_failure(st);
            // A source that now reads empty keeps what is stored.
            if (k.Reimport && count == 0) return Fail(Error("transcrição vazia", ErrorKind::NotSupported));
            // Never count fewer than were taken: a source read short is read again later.
            store::ImportRead read{k.Reimport ? count : std::max(count, k.SourceEvents), ""};
            if (k.Reimport && !k.TitleManual) read.Title = titler.Title(s, ref.Adapter);
            return read;
          });
      if (!wrote) {
        if (wrote.error().Is(ErrorKind::NotSupported)) continue;
        rep.Error = wrote.error().Text();
        break;
      }
      if (k.Reimport) {
        if (bus_) bus_->Publish(bus::events::kSessionUpdated, bus::events::SessionUpdated(wrote->SessionID));
      } else if (wrote->Added > 0) {
        ++rep.Updated;
        if (bus_) bus_->Publish(bus::events::kSessionUpdated, bus::events::SessionUpdated(wrote->SessionID));
      }
      continue;
    }

    store::NewImport rec{ref.Adapter, s.ExternalRef, "", s.Dir, "", TimeOrNone(s.StartedAt), TimeOrNone(s.UpdatedAt)};
    Titler titler;
    auto wrote = store::ImportNewSession(*store_, rec, mark, [&](store::ImportSink& sink) -> Result<store::ImportRead> {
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
        titler.See(e);
        ++count;
        add = sink.Add(ToStoreEvent(std::move(e)));
        return static_cast<bool>(add);
      });
      if (own) return Fail(Error(std::string(kOwnRun), ErrorKind::NotSupported));
      if (!add) return Fail(add.error());
      if (stop.stop_requested()) return Fail(Error("importação interrompida", ErrorKind::Canceled));
      if (!st) note_read_failure(st);
      return store::ImportRead{count, titler.Title(s, ref.Adapter)};
    });
    if (!wrote) {
      if (wrote.error().Is(ErrorKind::NotSupported)) continue;  // one of our own runs
      rep.Error = wrote.error().Text();
      break;
    }
    ++rep.Imported;
    if (bus_) bus_->Publish(bus::events::kSessionImported, Json{{"adapter", ref.Adapter}, {"id", wrote->SessionID}});
  }
  // New sessions join the project that holds their folder.
  if (rep.Imported > 0) {
    if (auto moved = store::AttachSessionsByDir(*store_); !moved) {
      Logf("importer {}: {}", id, moved.error().Text());
    } else if (*moved > 0 && bus_) {
      bus_->Publish(bus::events::kSessionsAttached, bus::events::SessionsAttached(*moved));
    }
  }
  // Files are remembered only once every session in them is stored, so an
  // interrupted import reads them again next time.
  if (rep.Error.empty()) {
    if (auto st = store::SaveImportFiles(*store_, id, changed, gone); !st) rep.Error = st.error().Text();
  }
  return rep;
}

}  // namespace kelvra::importer
