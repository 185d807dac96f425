// pi's session files: discovery and transcripts.
#include <sys/stat.h>

#include <optional>
#include <unordered_map>
#include <utility>

#include "adapter/discover.h"
#include "adapter/fields.h"
#include "adapter/files.h"
#include "adapter/pidev/message.h"
#include "adapter/pidev/pidev.h"
#include "core/rfc3339.h"
#include "core/text.h"
#include "core/walk.h"
#include "metasession/meta.h"

namespace kelvra::adapter::pidev {

using simdjson::error_code;

namespace {

// One line of a session file. `type` and `timestamp` are views that may lie in the caller's
// `scratch`, so they hold only until the next line is read into it; the other members own their
// text.
struct Line {
  std::string_view type, timestamp;
  std::string id, cwd, name;
  Message message;
  bool has_message = false;
};

// `scratch` holds one string per member read as a view. With `light`, a
// line's message is left unread.
error_code ReadLine(od::object& obj, Line& l, std::string (&scratch)[2], bool light = false) {
  return ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
    // Each view has its own scratch string: both are in use at once, and with a shared one the
    // second read would overwrite the first.
    if (k == "type") return ReadStringView(v, l.type, scratch[0]);
    if (k == "timestamp") return ReadStringView(v, l.timestamp, scratch[1]);
    if (k == "id") return ReadString(v, l.id);
    if (k == "cwd") return ReadString(v, l.cwd);
    if (k == "name") return ReadString(v, l.name);
    if (k != "message" || light) return simdjson::SUCCESS;
    od::json_type t;
    if (auto e = v.type().get(t)) return e;
    // A null message counts as none: `has_message` stays false, and discovery and transcripts both
    // skip the line.
    if (t == od::json_type::null) return simdjson::SUCCESS;
    l.has_message = true;
    return ReadMessage(v, l.message);
  });
}

// A session from a file whose first line is a `session` header with an id.
// Its title is the name the user gave it (the last `session_info` line's).
std::optional<ExternalSession> ScanFile(JsonlReader& reader, const std::string& path, int64_t mtime) {
  ExternalSession s;
  // `first` falls once a line has been read without error, `header` says that line was a valid
  // header, `prompted` that a non-blank user text was seen, and `ours` that `IsKelvraMeta`
  // recognised that text.
  bool header = false, first = true, ours = false, prompted = false;
  std::string scratch[2];
  reader.ForEachObject(path, [&](od::object& obj, bool& stop) -> error_code {
    Line l;
    // `prompted` doubles as the `light` switch: past the first prompt only `session_info` lines
    // matter, so later messages are left unread.
    if (auto e = ReadLine(obj, l, scratch, prompted)) {
      // An unreadable first line ends the scan with `header` still false, so the file gives no
      // session.
      if (first) stop = true;
      return e;
    }
    if (first) {
      first = false;
      // The line number is tested too: a header found further down, after lines that gave no
      // object, does not count.
      if (reader.LineNumber() != 1 || l.type != "session" || l.id.empty()) {
        stop = true;
        return simdjson::SUCCESS;
      }
      header = true;
      s.ExternalRef = l.id;
      s.Dir = l.cwd;
      s.StartedAt = ParseRFC3339Ms(l.timestamp).value_or(0);
      return simdjson::SUCCESS;
    }
    // No stop here: a later name replaces this one, so the file is read to its end.
    if (l.type == "session_info") {
      s.Title = std::string(TrimSpace(l.name));  // a blank name clears it
      return simdjson::SUCCESS;
    }
    if (prompted || l.type != "message" || !l.has_message || l.message.role != "user") return simdjson::SUCCESS;
    std::string text = l.message.Text();
    // A blank prompt decides nothing; the next user message is tried instead.
    if (IsBlank(text)) return simdjson::SUCCESS;
    prompted = true;
    ours = metasession::IsKelvraMeta(text);
    if (ours) stop = true;
    return simdjson::SUCCESS;
  });
  // A header is enough: a file without a prompt so far still yields a session.
  if (!header || ours) return std::nullopt;
  s.Adapter = "pidev";
  s.Path = path;
  s.UpdatedAt = mtime;
  return s;
}

// Turns the messages of a session into events.
class Events {
 public:
  explicit Events(const std::function<bool(TranscriptEvent&&)>& emit) : emit_(emit) {}

  // False once the receiver wants no more.
  bool Add(Message& m, int64_t at) {
    at_ = at;
    if (m.role == "user") {
      std::string text = m.Text();
      if (IsBlank(text)) return true;
      return Emit(NewEvent("user", kKindText, std::move(text)));
    }
    if (m.role == "toolResult") return Emit(ToolResult(m));
    if (m.role != "assistant") return true;
    // The reply's usage goes on its first event.
    usage_ = &m;
    // Text gathers here until a thinking or tool call block ends the run. Blocks "a", "b", a call
    // and "c" give three events: "a" and "b" joined by a line feed, the call, then "c"; the usage
    // goes on the first.
    std::string text;
    for (auto& b : m.blocks) {
      if (b.type == Block::Type::kText) {
        if (b.text.empty()) continue;
        if (!text.empty()) text += '\n';
        text += b.text;
        continue;
      }
      if (b.type != Block::Type::kThinking && b.type != Block::Type::kToolCall) continue;
      if (!FlushText(text)) return false;
      if (b.type == Block::Type::kThinking) {
        if (IsBlank(b.text)) continue;
        if (!Emit(NewEvent("assistant", kKindThinking, std::move(b.text)))) return false;
        continue;
      }
      // Copied before the moves below take `name` and `id` away; `ToolResult` looks here when a
      // result names no tool.
      if (!b.id.empty()) names_[b.id] = b.name;
      TranscriptEvent call = NewEvent("assistant", kKindToolCall, std::move(b.arguments));
      call.Tool = std::move(b.name);
      call.CallID = std::move(b.id);
      if (!Emit(std::move(call))) return false;
    }
    bool more = FlushText(text);
    // Already null if an event went out. A reply that gave none would otherwise leave a pointer to
    // a message that dies with its line, and the next event would read through it.
    usage_ = nullptr;
    return more;
  }

 private:
  bool FlushText(std::string& text) {
    // Dropped white space must be cleared as well, or it would lead the next run of text.
    if (IsBlank(text)) {
      text.clear();
      return true;
    }
    return Emit(NewEvent("assistant", kKindText, std::exchange(text, {})));
  }

  // A tool's result: its text, or what it held besides text as JSON.
  TranscriptEvent ToolResult(Message& m) {
    std::string content = m.Text();
    if (content.empty()) {
      for (const auto& b : m.blocks) {
        if (b.type != Block::Type::kOther) continue;
        if (!content.empty()) content += '\n';
        content += b.text;
      }
    }
    std::string tool = m.tool_name;
    // Looked up before `tool_call_id` is moved out below. An id that no earlier call had leaves
    // the tool empty.
    if (tool.empty()) {
      if (auto it = names_.find(m.tool_call_id); it != names_.end()) tool = it->second;
    }
    TranscriptEvent ev = NewEvent("tool", kKindToolResult, ClipToolText(std::move(content)));
    ev.Tool = std::move(tool);
    ev.CallID = std::move(m.tool_call_id);
    ev.IsError = m.is_error;
    return ev;
  }

  bool Emit(TranscriptEvent ev) {
    ev.CreatedAt = at_;
    // Set only while an assistant reply is being added and cleared by its first event, so a reply
    // split into several events has its tokens counted once. The model is set even when the reply
    // gave no usage.
    if (usage_) {
      ev.Model = usage_->model;
      if (usage_->has_usage) {
        ev.TokensIn = usage_->input;
        ev.TokensOut = usage_->output;
        ev.CacheRead = usage_->cache_read;
        ev.CacheWrite = usage_->cache_write;
      }
      usage_ = nullptr;
    }
    return emit_(std::move(ev));
  }

  // Held by reference: the receiver must outlive this object, as the argument of
  // `StreamTranscript` does.
  const std::function<bool(TranscriptEvent&&)>& emit_;
  std::unordered_map<std::string, std::string> names_;  // tool call id -> tool name
  const Message* usage_ = nullptr;
  int64_t at_ = 0;
};

}  // namespace

std::vector<WatchRoot> Adapter::WatchRoots() const {
  std::string root = SessionsRootOrDefault();
  if (root.empty()) return {};
  return {WatchRoot{root, {".jsonl"}, true}};
}

Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  return ListFilesUnder(SessionsRootOrDefault(), [](const std::string& path) { return EndsWith(path, ".jsonl"); });
}

Result<std::vector<ExternalSession>> Adapter::DiscoverInFiles(const std::vector<std::string>& paths) const {
  std::vector<ExternalSession> out;
  JsonlReader reader;
  for (const auto& path : paths) {
    struct stat st;
    // A path that is gone or is no regular file is skipped without failing the others.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // a link is not followed
    if (auto s = ScanFile(reader, path, MtimeMs(st))) out.push_back(std::move(*s));
  }
  return out;
}

Status Adapter::StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const {
  JsonlReader reader;
  std::string scratch[2];
  // One object serves the whole file: tool names from earlier replies must still be there when
  // their results come on later lines.
  Events events(on_event);
  return reader.ForEachObject(ref.Path, [&](od::object& obj, bool& stop) -> error_code {
    Line l;
    if (auto e = ReadLine(obj, l, scratch)) return e;
    if (l.type != "message" || !l.has_message) return simdjson::SUCCESS;
    // A timestamp that does not parse becomes 0; the message is still sent.
    if (!events.Add(l.message, ParseRFC3339Ms(l.timestamp).value_or(0))) stop = true;
    return simdjson::SUCCESS;
  });
}

}  // namespace kelvra::adapter::pidev
