// opencode's SQLite database: discovery and transcripts, read-only.
#include <sqlite3.h>

#include <memory>

#include "adapter/opencode/opencode.h"
#include "adapter/text.h"
#include "core/json.h"
#include "metasession/meta.h"
#include "store/sql.h"

namespace kelvra::adapter::opencode {

namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

std::string UriEscape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// The program owns the database: open it read-only and immutable, so that we
// neither take locks nor ever write.
Result<Db> OpenDb(const std::string& path) {
  sqlite3* raw = nullptr;
  std::string uri = "file:" + UriEscape(path) + "?mode=ro&immutable=1";
  int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  Db db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) return Fail(raw ? store::DbError(raw) : Error("sqlite: out of memory"));
  sqlite3_busy_timeout(raw, 2000);
  return db;
}

// A message's `text` and `reasoning` parts joined by line feeds and trimmed.
std::string joinParts(sqlite3* db, const std::string& message_id) {
  store::Stmt q(db, "SELECT data FROM part WHERE message_id=? ORDER BY id");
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

std::string firstUserText(sqlite3* db, const std::string& session_id) {
  store::Stmt q(db, "SELECT id, data FROM message WHERE session_id=? ORDER BY time_created, id");
  q.Bind(session_id);
  for (;;) {
    auto row = q.Step();
    if (!row || !*row) break;
    auto v = nlohmann::json::parse(q.Text(1), nullptr, false);
    if (!v.is_object() || !v.contains("role") || v["role"] != "user") continue;
    std::string text = joinParts(db, q.Text(0));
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

Result<std::vector<ExternalSession>> Adapter::DiscoverSessions(int64_t since_ms) const {
  auto db = OpenDb(DBPathOrDefault());
  if (!db) return Fail(db.error());
  std::string sql = "SELECT id, COALESCE(directory,''), COALESCE(title,''), time_created, time_updated FROM session";
  if (since_ms) sql += " WHERE time_updated >= ?";
  sql += " ORDER BY time_updated DESC";
  store::Stmt q(db->get(), sql);
  if (since_ms) q.Bind(since_ms);
  std::vector<ExternalSession> out;
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    std::string id = q.Text(0);
    if (metasession::IsKelvraMeta(firstUserText(db->get(), id))) continue;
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
  auto db = OpenDb(DBPathOrDefault());
  if (!db) return {{}, Fail(db.error())};
  store::Stmt q(db->get(), "SELECT id, data FROM message WHERE session_id=? ORDER BY time_created, id");
  q.Bind(ref.ExternalRef);
  std::vector<TranscriptEvent> events;
  for (;;) {
    auto row = q.Step();
    if (!row) return {{}, Fail(row.error())};
    if (!*row) break;
    auto v = nlohmann::json::parse(q.Text(1), nullptr, false);
    if (!v.is_object()) continue;
    std::string text = joinParts(db->get(), q.Text(0));
    if (IsBlank(text)) continue;
    std::string role;
    if (auto r = v.find("role"); r != v.end() && r->is_string()) role = *r;
    events.push_back(TranscriptEvent{role, "text", std::move(text), IntAt(v, "tokens", "input"),
                                     IntAt(v, "tokens", "output"), IntAt(v, "time", "created")});
  }
  return {std::move(events), Ok()};
}

}  // namespace kelvra::adapter::opencode
