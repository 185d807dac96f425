// opencode's SQLite database: discovery and transcripts, read-only.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include <memory>

#include "adapter/opencode/opencode.h"
#include "core/text.h"
#include "adapter/files.h"
#include "core/json.h"
#include "metasession/meta.h"
#include "sqlite/open.h"
#include "sqlite/stmt.h"

namespace kelvra::adapter::opencode {

namespace {

// A message's `text` and `reasoning` parts joined by line feeds and trimmed.
std::string JoinParts(sqlite3* db, const std::string& message_id) {
  sqlite::Stmt q(db, "SELECT data FROM part WHERE message_id=? ORDER BY id");
  q.Bind(message_id);
  std::vector<std::string> texts;
  for (;;) {
    auto row = q.Step();
    if (!row || !*row) break;
    auto v = nlohmann::json::parse(q.Text(0), nullptr, false);
    if (!v.is_object()) continue;
    std::string type = v.value("type", ""), text;
    if (auto t = v.find("text"); t != v.end() && t->is_string()) text = *t;
    if ((type == "text" || type == "reasoning") && !text.empty()) texts.push_back(std::move(text));
  }
  return std::string(TrimSpace(Join(texts, "\n")));
}

std::string FirstUserText(sqlite3* db, const std::string& session_id) {
  sqlite::Stmt q(db, "SELECT id, data FROM message WHERE session_id=? ORDER BY time_created, id");
  q.Bind(session_id);
  for (;;) {
    auto row = q.Step();
    if (!row || !*row) break;
    auto v = nlohmann::json::parse(q.Text(1), nullptr, false);
    if (!v.is_object() || !v.contains("role") || v["role"] != "user") continue;
    std::string text = JoinParts(db, q.Text(0));
    if (!IsBlank(text)) return text;
  }
  return "";
}

int64_t IntAt(const nlohmann::json& v, const char* a, const char* b) {
  auto x = v.find(a);
  if (x == v.end() || !x->is_object()) return 0;
  auto y = x->find(b);
  return y != x->end() && y->is_number_integer() ? y->get<int64_t>() : 0;
}

}  // namespace

Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  std::vector<SourceFile> out;
  std::string db = DBPathOrDefault();
  for (const std::string& path : {db, db + "-wal"}) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(SourceFileOf(path, st));
  }
  return out;
}

// All sessions live in the one database: any of its files having changed
// means reading them all.
Result<std::vector<ExternalSession>> Adapter::DiscoverInFiles(const std::vector<std::string>& paths) const {
  if (paths.empty()) return std::vector<ExternalSession>{};
  return DiscoverSessions(0);
}

Result<std::vector<ExternalSession>> Adapter::DiscoverSessions(int64_t since_ms) const {
  // opencode never used on this machine: no database, no sessions.
  struct stat st;
  if (::stat(DBPathOrDefault().c_str(), &st) != 0 && errno == ENOENT) return std::vector<ExternalSession>{};
  auto db = sqlite::OpenReadOnly(DBPathOrDefault());
  if (!db) return Fail(db.error());
  std::string sql = "SELECT id, COALESCE(directory,''), COALESCE(title,''), time_created, time_updated FROM session";
  if (since_ms) sql += " WHERE time_updated >= ?";
  sql += " ORDER BY time_updated DESC";
  sqlite::Stmt q(db->get(), sql);
  if (since_ms) q.Bind(since_ms);
  std::vector<ExternalSession> out;
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    std::string id = q.Text(0);
    if (metasession::IsKelvraMeta(FirstUserText(db->get(), id))) continue;
    out.push_back(ExternalSession{"opencode", id, q.Text(2), q.Text(1), "", q.Int(3), q.Int(4)});
  }
  return out;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverSessionsProgress(int64_t since_ms,
                                                                       const Progress& progress) const {
  auto found = DiscoverSessions(since_ms);
  if (!found) return found;
  int n = static_cast<int>(found->size());
  if (progress) {
    progress(0, n);
    progress(n, n);
  }
  return found;
}

Partial<std::vector<TranscriptEvent>> Adapter::ReadTranscript(const SessionRef& ref) const {
  auto db = sqlite::OpenReadOnly(DBPathOrDefault());
  if (!db) return {{}, Fail(db.error())};
  sqlite::Stmt q(db->get(), "SELECT id, data FROM message WHERE session_id=? ORDER BY time_created, id");
  q.Bind(ref.ExternalRef);
  std::vector<TranscriptEvent> events;
  for (;;) {
    auto row = q.Step();
    if (!row) return {{}, Fail(row.error())};
    if (!*row) break;
    auto v = nlohmann::json::parse(q.Text(1), nullptr, false);
    if (!v.is_object()) continue;
    std::string text = JoinParts(db->get(), q.Text(0));
    if (IsBlank(text)) continue;
    std::string role;
    if (auto r = v.find("role"); r != v.end() && r->is_string()) role = *r;
    events.push_back(TranscriptEvent{role, "text", std::move(text), IntAt(v, "tokens", "input"),
                                     IntAt(v, "tokens", "output"), IntAt(v, "time", "created")});
  }
  return {std::move(events), Ok()};
}

}  // namespace kelvra::adapter::opencode
