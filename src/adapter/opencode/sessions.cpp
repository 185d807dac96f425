// opencode's SQLite database: discovery and transcripts, read-only.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "adapter/fields.h"
#include "adapter/files.h"
#include "adapter/jsonl.h"
#include "adapter/opencode/opencode.h"
#include "core/fs.h"
#include "core/text.h"
#include "metasession/meta.h"
#include "sqlite/open.h"
#include "sqlite/stmt.h"

namespace kelvra::adapter::opencode {

using simdjson::error_code;

namespace {

// A member whose value has another type than expected is read as absent:
// one odd member never costs the rest of the row.
void ReadCount(od::value v, int64_t& out) {
  if (ReadInt(v, out) != simdjson::SUCCESS) out = 0;
}
void ReadText(od::value v, std::string& out) {
  if (ReadString(v, out) != simdjson::SUCCESS) out.clear();
}

// What a transcript needs of a message row's `data`.
struct MessageData {
  std::string role, model;
  int64_t created = 0, input = 0, output = 0, reasoning = 0, cache_read = 0, cache_write = 0;
};

error_code ReadMessageData(od::object& obj, MessageData& m) {
  return ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
    if (k == "role")
      ReadText(v, m.role);
    else if (k == "modelID")
      ReadText(v, m.model);
    else if (k == "time") {
      return ForEachMember(v, [&](std::string_view tk, od::value tv) -> error_code {
        if (tk == "created") ReadCount(tv, m.created);
        return simdjson::SUCCESS;
      });
    } else if (k == "tokens") {
      return ForEachMember(v, [&](std::string_view tk, od::value tv) -> error_code {
        if (tk == "input")
          ReadCount(tv, m.input);
        else if (tk == "output")
          ReadCount(tv, m.output);
        else if (tk == "reasoning")
          ReadCount(tv, m.reasoning);
        else if (tk == "cache") {
          return ForEachMember(tv, [&](std::string_view ck, od::value cv) -> error_code {
            if (ck == "read")
              ReadCount(cv, m.cache_read);
            else if (ck == "write")
              ReadCount(cv, m.cache_write);
            return simdjson::SUCCESS;
          });
        }
        return simdjson::SUCCESS;
      });
    }
    return simdjson::SUCCESS;
  });
}

// What a transcript needs of a part row's `data`: the text of a `text` or
// `reasoning` part, the call and its outcome of a `tool` part.
struct PartData {
  std::string type, text, tool, call_id, status, output, error, input;
};

error_code ReadToolState(od::value v, PartData& p) {
  return ForEachMember(v, [&](std::string_view k, od::value sv) -> error_code {
    if (k == "status")
      ReadText(sv, p.status);
    else if (k == "error")
      ReadText(sv, p.error);
    else if (k == "input") {
      std::string_view raw;
      if (auto e = RawJson(sv, raw)) return e;
      p.input = ToolInputText(raw);
    } else if (k == "output") {
      od::json_type t;
      if (auto e = sv.type().get(t)) return e;
      if (t == od::json_type::string || t == od::json_type::null) return ReadString(sv, p.output);
      std::string_view raw;  // not text: kept as its JSON
      if (auto e = RawJson(sv, raw)) return e;
      p.output = ToolInputText(raw);
    }
    return simdjson::SUCCESS;
  });
}

error_code ReadPartData(od::object& obj, PartData& p) {
  return ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
    if (k == "type")
      ReadText(v, p.type);
    else if (k == "text")
      ReadText(v, p.text);
    else if (k == "tool")
      ReadText(v, p.tool);
    else if (k == "callID")
      ReadText(v, p.call_id);
    else if (k == "state") {
      od::json_type t;
      if (auto e = v.type().get(t)) return e;
      if (t == od::json_type::object) return ReadToolState(v, p);
    }
    return simdjson::SUCCESS;
  });
}

// Parses one row's JSON text; false when it is not a JSON object.
template <typename T, typename Read>
bool ParseRow(JsonlReader& reader, std::string_view text, T& out, Read read) {
  bool ok = false;
  (void)reader.ForEachObjectInText(text, [&](od::object& obj, bool& stop) -> error_code {
    stop = true;
    T parsed;
    if (auto e = read(obj, parsed)) return e;
    out = std::move(parsed);
    ok = true;
    return simdjson::SUCCESS;
  });
  return ok;
}

// Turns the parts of one message into events, in the parts' order: the
// message's consecutive text parts make one event, each tool part a call and
// (once it ended) its result. The usage of an assistant message goes on its
// first event.
class MessageEvents {
 public:
  MessageEvents(const MessageData& m, const std::function<bool(TranscriptEvent&&)>& emit) : m_(m), emit_(emit) {}

  bool Add(PartData& p) {
    if (p.type == "text") {
      if (!p.text.empty()) {
        if (!text_.empty()) text_ += '\n';
        text_ += p.text;
      }
      return true;
    }
    if (p.type == "reasoning") {
      if (!Flush()) return false;
      if (IsBlank(p.text)) return true;
      return Emit(NewEvent("assistant", kKindThinking, std::move(p.text)));
    }
    if (p.type != "tool") return true;
    if (!Flush()) return false;
    TranscriptEvent call = NewEvent("assistant", kKindToolCall, p.input.empty() ? "{}" : std::move(p.input));
    call.Tool = p.tool;
    call.CallID = p.call_id;
    if (!Emit(std::move(call))) return false;
    // A call still pending or running has no result yet.
    bool failed = p.status == "error";
    if (!failed && p.status != "completed") return true;
    TranscriptEvent result =
        NewEvent("tool", kKindToolResult, ClipToolText(failed ? std::move(p.error) : std::move(p.output)));
    result.Tool = std::move(p.tool);
    result.CallID = std::move(p.call_id);
    result.IsError = failed;
    return Emit(std::move(result));
  }

  // The text parts gathered so far, as one event.
  bool Flush() {
    std::string text(TrimSpace(text_));
    text_.clear();
    if (text.empty()) return true;
    return Emit(NewEvent(m_.role, kKindText, std::move(text)));
  }

 private:
  bool Emit(TranscriptEvent ev) {
    ev.CreatedAt = m_.created;
    if (first_ && m_.role == "assistant") {
      ev.Model = m_.model;
      ev.TokensIn = m_.input;
      ev.TokensOut = m_.output + m_.reasoning;
      ev.CacheRead = m_.cache_read;
      ev.CacheWrite = m_.cache_write;
    }
    first_ = false;
    return emit_(std::move(ev));
  }

  const MessageData& m_;
  const std::function<bool(TranscriptEvent&&)>& emit_;
  std::string text_;
  bool first_ = true;
};

// Hands the session's events to `on_event` (false stops) in the order of
// its messages and of their parts.
Status StreamSession(sqlite3* db, const std::string& session_id,
                     const std::function<bool(TranscriptEvent&&)>& on_event) {
  sqlite::Stmt q(db,
                 "SELECT m.id, m.data, p.data FROM message m LEFT JOIN part p ON p.message_id = m.id "
                 "WHERE m.session_id = ? ORDER BY m.time_created, m.id, p.id");
  q.Bind(session_id);
  JsonlReader reader(4 << 10);
  std::string current_id;
  bool valid = false;  // the current message's data is a JSON object
  MessageData message;
  std::unique_ptr<MessageEvents> events;
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    std::string id = q.Text(0);
    if (!events || id != current_id) {
      if (events && !events->Flush()) return Ok();
      current_id = std::move(id);
      message = MessageData{};
      valid = ParseRow(reader, q.Text(1), message, ReadMessageData);
      events = std::make_unique<MessageEvents>(message, on_event);
    }
    if (!valid || q.IsNull(2)) continue;
    PartData part;
    if (!ParseRow(reader, q.Text(2), part, ReadPartData)) continue;
    if (!events->Add(part)) return Ok();
  }
  if (events) events->Flush();
  return Ok();
}

// The text of the session's first user message that has any.
std::string FirstUserText(sqlite3* db, const std::string& session_id) {
  std::string text;
  (void)StreamSession(db, session_id, [&](TranscriptEvent&& ev) {
    if (ev.Role != "user" || ev.Kind != kKindText) return true;
    text = std::move(ev.Content);
    return false;
  });
  return text;
}

// opencode names a session "New session - <ISO time>" (or "Child session -
// ...") until it has a title of its own: no title.
bool IsPlaceholderTitle(std::string_view title) {
  for (std::string_view prefix : {"New session - ", "Child session - "}) {
    if (!StartsWith(title, prefix)) continue;
    std::string_view rest = title.substr(prefix.size());
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (rest.size() != kShape.size()) return false;
    for (size_t i = 0; i < rest.size(); ++i) {
      bool digit = rest[i] >= '0' && rest[i] <= '9';
      if (kShape[i] == 'd' ? !digit : rest[i] != kShape[i]) return false;
    }
    return true;
  }
  return false;
}

// The database is read only as a regular file of the program's own folder:
// SQLite would follow a link anywhere.
Status CheckOwnFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail("opencode: " + path + ": " + fs::ErrnoText(errno));
  if (S_ISLNK(st.st_mode)) return Fail("link simbólico não é seguido: " + path);
  if (!S_ISREG(st.st_mode)) return Fail("não é um arquivo comum: " + path);
  return Ok();
}

}  // namespace

Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  std::vector<SourceFile> out;
  std::string db = DBPathOrDefault();
  for (const std::string& path : {db, db + "-wal"}) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(SourceFileOf(path, st));
  }
  return out;
}

std::vector<WatchRoot> Adapter::WatchRoots() const {
  std::string db = DBPathOrDefault();
  auto slash = db.rfind('/');
  if (db.empty() || slash == std::string::npos) return {};
  std::string name = db.substr(slash + 1);
  return {WatchRoot{slash ? db.substr(0, slash) : "/", {name, name + "-wal"}, false}};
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
  if (::lstat(DBPathOrDefault().c_str(), &st) != 0 && errno == ENOENT) return std::vector<ExternalSession>{};
  if (auto own = CheckOwnFile(DBPathOrDefault()); !own) return Fail(own.error());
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
    std::string title = q.Text(2);
    if (IsPlaceholderTitle(title)) title.clear();
    ExternalSession s;
    s.Adapter = "opencode";
    s.ExternalRef = std::move(id);
    s.Title = std::move(title);
    s.Dir = q.Text(1);
    s.StartedAt = q.Int(3);
    s.UpdatedAt = q.Int(4);
    out.push_back(std::move(s));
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

Status Adapter::StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const {
  if (auto own = CheckOwnFile(DBPathOrDefault()); !own) return own;
  auto db = sqlite::OpenReadOnly(DBPathOrDefault());
  if (!db) return Fail(db.error());
  return StreamSession(db->get(), ref.ExternalRef, on_event);
}

}  // namespace kelvra::adapter::opencode
