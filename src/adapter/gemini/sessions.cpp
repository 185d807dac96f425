// Gemini's stored sessions. Each chat is a file of its own,
// tmp/<project>/chats/session-<time>-<id8>.jsonl, and a session; a resumed
// chat may leave a second file with the same sessionId, read as part of it.
// Project folders of the older layout (logs.json, checkpoints, chats/*.json)
// are still read as one session per folder.
#include <dirent.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "adapter/fields.h"
#include "adapter/files.h"
#include "adapter/gemini/gemini.h"
#include "adapter/jsonl.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/rfc3339.h"
#include "core/text.h"
#include "core/walk.h"
#include "metasession/meta.h"

namespace kelvra::adapter::gemini {

using simdjson::error_code;

namespace {

// Resuming a chat restates all its messages in one line, so a chat's lines
// may be as long as the conversation: held whole like a document, and capped
// the same.
constexpr size_t kChatLineCap = kMaxWholeFileBytes;

// ---------------------------------------------------------------------------
// The older layout: one session per project folder.

// A JSON document of the store read whole (up to kMaxWholeFileBytes; a
// larger one, a link or anything but a regular file is an error); nullopt
// when it is missing.
Result<std::optional<std::string>> ReadDocument(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  auto text = fs::ReadRegularFile(path, kMaxWholeFileBytes);
  if (!text) return Fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// A view of a document read whole, with the padding simdjson reads past its end.
simdjson::padded_string_view Padded(std::string& text) {
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING)
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  return simdjson::padded_string_view(text.data(), text.size(), text.capacity());
}

struct LogEntry {
  int64_t message_id = 0;
  std::string timestamp, message;
};

// logs.json sorted by messageId (file order among equals); empty when the
// file is missing or does not decode, an error when it is too large.
Result<std::vector<LogEntry>> ReadLog(const std::string& path) {
  std::vector<LogEntry> out;
  auto text = ReadDocument(path);
  if (!text) return Fail(text.error());
  if (!*text) return out;
  od::parser parser;
  od::document doc;
  od::array entries;
  if (parser.iterate(Padded(**text)).get(doc) || doc.get_array().get(entries)) return out;
  for (auto item : entries) {
    od::object e;
    if (item.get_object().get(e)) return std::vector<LogEntry>{};
    LogEntry l;
    auto err = ForEachMember(e, [&](std::string_view k, od::value v) -> error_code {
      if (k == "messageId") {
        int64_t id = 0;
        if (v.get_int64().get(id) == simdjson::SUCCESS) l.message_id = id;
      } else if (k == "timestamp" && ReadString(v, l.timestamp)) {
        l.timestamp.clear();
      } else if (k == "message" && ReadString(v, l.message)) {
        l.message.clear();
      }
      return simdjson::SUCCESS;
    });
    if (err) return std::vector<LogEntry>{};
    out.push_back(std::move(l));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.message_id < b.message_id; });
  return out;
}

// Regular files (not links) of `dir` whose names match prefix*suffix, sorted by name.
std::vector<std::string> ListMatching(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> out;
  if (!fs::IsPlainDir(dir)) return out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == ".." || !StartsWith(n, prefix) || !EndsWith(n, suffix) ||
          n.size() < prefix.size() + suffix.size())
        continue;
      std::string path = fs::JoinPath(dir, n);
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(std::move(path));
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The candidate modified last; an earlier candidate wins a tie.
std::string Newest(const std::vector<std::string>& candidates) {
  std::string best;
  int64_t best_mtime = 0;
  for (const auto& c : candidates) {
    struct stat st;
    if (::lstat(c.c_str(), &st) != 0) continue;
    if (best.empty() || MtimeNs(st) > best_mtime) best = c, best_mtime = MtimeNs(st);
  }
  return best;
}

// Events of a list of {role, parts:[{text}]}, each its text parts joined by
// line feeds and trimmed; contents without text are left out.
error_code ReadContents(od::value list, std::vector<TranscriptEvent>& out) {
  return ForEachObjectItem(list, [&](od::value c) -> error_code {
    std::string role;
    std::vector<std::string> texts;
    auto e = ForEachMember(c, [&](std::string_view k, od::value v) -> error_code {
      if (k == "role" && ReadString(v, role)) role.clear();
      if (k != "parts") return simdjson::SUCCESS;
      return ForEachObjectItem(v, [&](od::value p) -> error_code {
        return ForEachMember(p, [&](std::string_view pk, od::value pv) -> error_code {
          std::string text;
          if (pk == "text" && ReadString(pv, text) == simdjson::SUCCESS && !text.empty())
            texts.push_back(std::move(text));
          return simdjson::SUCCESS;
        });
      });
    });
    if (e) return e;
    std::string body(TrimSpace(Join(texts, "\n")));
    if (!body.empty()) out.push_back(NewEvent(role == "model" ? "assistant" : role, kKindText, std::move(body), 0));
    return simdjson::SUCCESS;
  });
}

// Events of an older-format history file (chats/*.json, checkpoints/*.json):
// {"history":[...]} or the list itself. Walked in place over the bytes read,
// so no tree of the document is built; one that does not decode gives none.
Result<std::vector<TranscriptEvent>> ReadHistory(const std::string& path) {
  std::vector<TranscriptEvent> out;
  auto text = ReadDocument(path);
  if (!text) return Fail(text.error());
  if (!*text) return out;
  od::parser parser;
  od::document doc;
  od::value root;
  od::json_type t;
  if (parser.iterate(Padded(**text)).get(doc) || doc.get_value().get(root) || root.type().get(t)) return out;
  error_code e = simdjson::SUCCESS;
  if (t == od::json_type::array) {
    e = ReadContents(root, out);
  } else if (t == od::json_type::object) {
    bool seen = false;
    e = ForEachMember(root, [&](std::string_view k, od::value v) -> error_code {
      if (k != "history" || seen) return simdjson::SUCCESS;
      seen = true;
      return ReadContents(v, out);
    });
  }
  if (e) return std::vector<TranscriptEvent>{};
  return out;
}

// Whether a file below an older-layout project folder holds part of its
// session (the relative path inside the folder).
bool IsProjectFile(std::string_view rel) {
  if (rel == ".project_root" || rel == "logs.json") return true;
  if (StartsWith(rel, "chats/") && rel.find('/', 6) == std::string_view::npos) return EndsWith(rel, ".json");
  return StartsWith(rel, "checkpoints/") && rel.find('/', 12) == std::string_view::npos && EndsWith(rel, ".json");
}

// Whether a folder of the root holds a project of the older layout (other
// folders there, such as the program's bin/, hold none).
bool IsLegacyProject(const std::string& path) {
  for (const char* entry : {".project_root", "logs.json", "chats", "checkpoints"})
    if (::access(fs::JoinPath(path, entry).c_str(), F_OK) == 0) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Chat files.

// A chat file of a project folder's chats/ (subagents' chats live in
// folders below it and are part of their parent's).
struct ChatFile {
  std::string name;
  SourceFile file;
};

bool IsChatName(std::string_view name) {
  return StartsWith(name, "session-") && EndsWith(name, ".jsonl") && name.size() > 14;
}

// The 8 hexadecimal digits of the session id that end a chat file's name.
std::string_view ShortIDOf(std::string_view name) {
  name.remove_suffix(6);  // ".jsonl"
  size_t dash = name.rfind('-');
  return dash == std::string_view::npos ? name : name.substr(dash + 1);
}

// The chat files of a chats/ folder, sorted by name.
std::vector<ChatFile> ListChats(const std::string& chats_dir) {
  std::vector<ChatFile> out;
  if (!fs::IsPlainDir(chats_dir)) return out;
  DIR* d = opendir(chats_dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (!IsChatName(n)) continue;
    std::string path = fs::JoinPath(chats_dir, n);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // a link is not followed
    out.push_back(ChatFile{std::string(n), SourceFileOf(path, st)});
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const ChatFile& a, const ChatFile& b) { return a.name < b.name; });
  return out;
}

// A project folder's chat files, found by name and by short id.
struct ChatFolder {
  std::string chats_dir;
  std::vector<ChatFile> chats;  // sorted by name
  std::unordered_map<std::string, std::vector<size_t>> by_short_id;
  std::string newest;  // the file modified last ("" when none); an earlier name wins a tie

  explicit ChatFolder(std::string dir) : chats_dir(std::move(dir)), chats(ListChats(chats_dir)) {
    const ChatFile* best = nullptr;
    for (size_t i = 0; i < chats.size(); ++i) {
      by_short_id[std::string(ShortIDOf(chats[i].name))].push_back(i);
      if (!best || chats[i].file.MtimeNs > best->file.MtimeNs) best = &chats[i];
    }
    if (best) newest = best->name;
  }
  bool Has(std::string_view name) const {
    return std::binary_search(chats.begin(), chats.end(), name,
                              [](const auto& a, const auto& b) { return NameOf(a) < NameOf(b); });
  }

 private:
  static std::string_view NameOf(const ChatFile& c) { return c.name; }
  static std::string_view NameOf(std::string_view n) { return n; }
};

// The sessionId of a chat file's header line, "" when it has none.
std::string HeaderSessionID(JsonlReader& reader, const std::string& path) {
  std::string id;
  reader.ForEachObject(path, [&](od::object& obj, bool& stop) -> error_code {
    stop = true;
    return ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
      return k == "sessionId" ? ReadString(v, id) : simdjson::SUCCESS;
    });
  });
  return id;
}

// The files of one chat: those of the same short id whose header names the
// same session, in name (so time) order.
struct ChatGroup {
  std::string session_id;
  std::vector<std::string> paths;
  int64_t mtime_ms = 0;     // of its file modified last
  bool has_newest = false;  // it holds the folder's newest chat file
};

ChatGroup GroupOf(JsonlReader& reader, const ChatFolder& folder, std::string_view name) {
  ChatGroup g;
  g.session_id = HeaderSessionID(reader, fs::JoinPath(folder.chats_dir, name));
  auto same = folder.by_short_id.find(IsChatName(name) ? std::string(ShortIDOf(name)) : std::string());
  if (g.session_id.empty() || same == folder.by_short_id.end()) {
    g.paths.push_back(fs::JoinPath(folder.chats_dir, name));
    return g;
  }
  for (size_t i : same->second) {
    const ChatFile& c = folder.chats[i];
    if (c.name != name && HeaderSessionID(reader, c.file.Path) != g.session_id) continue;
    g.paths.push_back(c.file.Path);
    g.mtime_ms = std::max(g.mtime_ms, MtimeMsOf(c.file));
    if (c.name == folder.newest) g.has_newest = true;
  }
  return g;
}

// Reads the text of a message's content (a string or a list of parts; the
// model's reasoning parts left out), trimmed.
error_code ReadChatContent(od::value v, std::string& out) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t == od::json_type::string) {
    if (auto e = ReadString(v, out)) return e;
    out = std::string(TrimSpace(out));
    return simdjson::SUCCESS;
  }
  std::vector<std::string> texts;
  auto e = ForEachObjectItem(v, [&](od::value p) -> error_code {
    std::string text;
    bool thought = false;
    auto e = ForEachMember(p, [&](std::string_view k, od::value pv) -> error_code {
      if (k == "text" && ReadString(pv, text)) text.clear();
      if (k == "thought" && pv.get_bool().get(thought)) thought = false;
      return simdjson::SUCCESS;
    });
    if (e) return e;
    if (!text.empty() && !thought) texts.push_back(std::move(text));
    return simdjson::SUCCESS;
  });
  if (e) return e;
  out = std::string(TrimSpace(Join(texts, "\n")));
  return simdjson::SUCCESS;
}

// What discovery learns of a chat from its files.
struct ChatScan {
  std::string session_id, kind, summary, first_user;
  int64_t started = 0, updated = 0;
  bool has_content = false;  // a message of the user's own or of the model
};

void SeeMessage(const std::string& type, std::string text, ChatScan& s) {
  if (type == "gemini") {
    s.has_content = true;
  } else if (type == "user" && !IsBlank(metasession::SkipSessionContext(text))) {
    s.has_content = true;
    if (s.first_user.empty()) s.first_user = std::move(text);
  }
}

void SeeTime(const std::string& text, ChatScan& s) {
  if (auto t = ParseRFC3339Ms(text)) s.updated = std::max(s.updated, *t);
}

void ScanChatFile(JsonlReader& reader, const std::string& path, ChatScan& s) {
  reader.ForEachObject(path, [&](od::object& obj, bool&) -> error_code {
    std::string type, text, ts, start, last, sid, kind, summary;
    bool is_message = false;
    std::vector<std::pair<std::string, std::string>> listed;  // (type, text) of a $set of the messages
    auto message_member = [&](std::string_view k, od::value v, std::string& m_type, std::string& m_text) {
      if (k == "type") return ReadString(v, m_type);
      // Only the user's words matter here; a reply's text is never needed.
      if (k == "content" && s.first_user.empty() && m_type != "gemini") return ReadChatContent(v, m_text);
      return simdjson::SUCCESS;
    };
    auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
      if (k == "id" || k == "type") is_message = true;
      if (k == "timestamp") return ReadString(v, ts);
      if (k == "sessionId") return ReadString(v, sid);
      if (k == "startTime") return ReadString(v, start);
      if (k == "lastUpdated") return ReadString(v, last);
      if (k == "kind") return ReadString(v, kind);
      if (k == "summary") return ReadString(v, summary);  // a header converted from the older format
      if (k == "$set") {
        return ForEachMember(v, [&](std::string_view sk, od::value sv) -> error_code {
          if (sk == "lastUpdated") return ReadString(sv, last);
          if (sk == "summary") return ReadString(sv, summary);
          if (sk != "messages") return simdjson::SUCCESS;
          od::array arr;
          if (auto e = sv.get_array().get(arr)) return e;
          for (auto item : arr) {
            od::value mv;
            if (auto e = item.get(mv)) return e;
            std::string m_type, m_text;
            auto e = ForEachMember(
                mv, [&](std::string_view mk, od::value m) { return message_member(mk, m, m_type, m_text); });
            if (e) return e;
            listed.emplace_back(std::move(m_type), std::move(m_text));
          }
          return simdjson::SUCCESS;
        });
      }
      return message_member(k, v, type, text);
    });
    if (e) return e;
    if (s.session_id.empty()) s.session_id = sid;
    if (s.kind.empty()) s.kind = kind;
    if (!summary.empty()) s.summary = std::move(summary);  // the program's own title, the latest
    if (auto t = ParseRFC3339Ms(start); t && (!s.started || *t < s.started)) s.started = *t;
    SeeTime(last, s);
    SeeTime(ts, s);
    if (is_message) SeeMessage(type, std::move(text), s);
    for (auto& [m_type, m_text] : listed) SeeMessage(m_type, std::move(m_text), s);
    return simdjson::SUCCESS;
  });
}

// ---------------------------------------------------------------------------
// A chat's transcript.

struct ToolCall {
  std::string id, name, args, status, result, display, timestamp;
};

struct Message {
  std::string id, type, text, timestamp, model;
  int64_t input = 0, output = 0, cached = 0, thought_tokens = 0;
  std::vector<std::string> thoughts;
  std::vector<ToolCall> calls;
};

// Parses the values a chat line embeds as JSON text inside it (a tool's
// response), in place in the line buffer, which has padding after every line.
class Subparser {
 public:
  // The text of a function response: its `output`, else its `error`, else
  // the response as compact JSON.
  std::string ResponseText(std::string_view raw) {
    simdjson::padded_string_view view(raw.data(), raw.size(), raw.size() + LineReader::kPadding);
    od::document doc;
    od::object obj;
    std::string output, error;
    bool has_output = false, has_error = false;
    if (parser_.iterate(view).get(doc) == simdjson::SUCCESS && doc.get_object().get(obj) == simdjson::SUCCESS) {
      auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
        if (k == "output") has_output = ReadString(v, output) == simdjson::SUCCESS;
        if (k == "error") has_error = ReadString(v, error) == simdjson::SUCCESS;
        return simdjson::SUCCESS;
      });
      if (!e && has_output) return output;
      if (!e && has_error) return error;
    }
    return ToolInputText(raw);
  }

 private:
  od::parser parser_;
};

// A tool call's result parts ({functionResponse:{response}} or {text}) as text.
error_code ReadResult(od::value v, Subparser& sub, std::string& out) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t == od::json_type::string) return ReadString(v, out);
  std::vector<std::string> texts;
  auto e = ForEachObjectItem(v, [&](od::value p) -> error_code {
    return ForEachMember(p, [&](std::string_view k, od::value pv) -> error_code {
      if (k == "text") {
        std::string text;
        if (ReadString(pv, text) == simdjson::SUCCESS && !text.empty()) texts.push_back(std::move(text));
        return simdjson::SUCCESS;
      }
      if (k != "functionResponse") return simdjson::SUCCESS;
      return ForEachMember(pv, [&](std::string_view fk, od::value fv) -> error_code {
        if (fk != "response") return simdjson::SUCCESS;
        od::json_type rt;
        if (auto e = fv.type().get(rt)) return e;
        if (rt == od::json_type::string) {
          std::string text;
          if (auto e = ReadString(fv, text)) return e;
          texts.push_back(std::move(text));
          return simdjson::SUCCESS;
        }
        std::string_view raw;
        if (auto e = RawJson(fv, raw)) return e;
        texts.push_back(sub.ResponseText(raw));
        return simdjson::SUCCESS;
      });
    });
  });
  if (e) return e;
  out = Join(texts, "\n");
  return simdjson::SUCCESS;
}

error_code ReadToolCall(od::value v, Subparser& sub, ToolCall& c) {
  return ForEachMember(v, [&](std::string_view k, od::value cv) -> error_code {
    if (k == "id") return ReadString(cv, c.id);
    if (k == "name") return ReadString(cv, c.name);
    if (k == "status") return ReadString(cv, c.status);
    if (k == "timestamp") return ReadString(cv, c.timestamp);
    if (k == "result") return ReadResult(cv, sub, c.result);
    if (k == "args") {
      std::string_view raw;
      if (auto e = RawJson(cv, raw)) return e;
      c.args = ToolInputText(raw);
      return simdjson::SUCCESS;
    }
    if (k == "resultDisplay") {
      od::json_type t;
      if (auto e = cv.type().get(t)) return e;
      if (t == od::json_type::string) return ReadString(cv, c.display);
      if (t != od::json_type::object && t != od::json_type::array) return simdjson::SUCCESS;
      std::string_view raw;
      if (auto e = RawJson(cv, raw)) return e;
      c.display = ToolInputText(raw);
    }
    return simdjson::SUCCESS;
  });
}

// Reads a number member, 0 when it is not an integer.
void ReadCount(od::value v, int64_t& out) {
  if (ReadInt(v, out)) out = 0;
}

// Reads a message (an object, or a value holding one).
template <typename Value>
error_code ReadMessage(Value& v, Subparser& sub, Message& m) {
  return ForEachMember(v, [&](std::string_view k, od::value mv) -> error_code {
    if (k == "id") return ReadString(mv, m.id);
    if (k == "type") return ReadString(mv, m.type);
    if (k == "timestamp") return ReadString(mv, m.timestamp);
    if (k == "model") return ReadString(mv, m.model);
    if (k == "content") return ReadChatContent(mv, m.text);
    od::json_type t;
    if (k == "tokens") {
      if (auto e = mv.type().get(t)) return e;
      if (t != od::json_type::object) return simdjson::SUCCESS;
      return ForEachMember(mv, [&](std::string_view tk, od::value tv) -> error_code {
        if (tk == "input") ReadCount(tv, m.input);
        if (tk == "output") ReadCount(tv, m.output);
        if (tk == "cached") ReadCount(tv, m.cached);
        if (tk == "thoughts") ReadCount(tv, m.thought_tokens);
        return simdjson::SUCCESS;
      });
    }
    if (k != "thoughts" && k != "toolCalls") return simdjson::SUCCESS;
    return ForEachObjectItem(mv, [&](od::value iv) -> error_code {
      if (k == "toolCalls") {
        ToolCall c;
        if (auto e = ReadToolCall(iv, sub, c)) return e;
        m.calls.push_back(std::move(c));
        return simdjson::SUCCESS;
      }
      std::string subject, description;
      auto e = ForEachMember(iv, [&](std::string_view tk, od::value tv) -> error_code {
        if (tk == "subject" && ReadString(tv, subject)) subject.clear();
        if (tk == "description" && ReadString(tv, description)) description.clear();
        return simdjson::SUCCESS;
      });
      if (e) return e;
      std::vector<std::string> parts;
      for (auto* p : {&subject, &description})
        if (!IsBlank(*p)) parts.emplace_back(TrimSpace(*p));
      if (!parts.empty()) m.thoughts.push_back(Join(parts, "\n"));
      return simdjson::SUCCESS;
    });
  });
}

// A tool call the program recorded as finished (it records calls once they
// ended, with their result).
bool Finished(const ToolCall& c) {
  return c.status == "success" || c.status == "error" || c.status == "cancelled" || !c.result.empty();
}

// The events of one message, in order: the model's reasoning, its text, then
// each tool call followed by its result. The reply's usage goes on its
// first event.
void AppendEvents(Message&& m, std::vector<TranscriptEvent>& out) {
  const int64_t created = ParseRFC3339Ms(m.timestamp).value_or(0);
  auto event = [&](std::string role, std::string_view kind, std::string content) {
    return NewEvent(std::move(role), kind, std::move(content), created);
  };
  if (m.type == "user") {
    if (!IsBlank(m.text)) out.push_back(event("user", kKindText, std::move(m.text)));
    return;
  }
  if (m.type == "info" || m.type == "warning" || m.type == "error") {
    if (!IsBlank(m.text)) out.push_back(event("system", kKindText, std::move(m.text)));
    return;
  }
  if (m.type != "gemini") return;
  const size_t first = out.size();
  for (auto& t : m.thoughts) out.push_back(event("assistant", kKindThinking, std::move(t)));
  if (!IsBlank(m.text)) out.push_back(event("assistant", kKindText, std::move(m.text)));
  for (auto& c : m.calls) {
    TranscriptEvent call = event("assistant", kKindToolCall, c.args.empty() ? "{}" : std::move(c.args));
    call.Tool = c.name;
    call.CallID = c.id;
    if (auto t = ParseRFC3339Ms(c.timestamp)) call.CreatedAt = *t;
    const int64_t at = call.CreatedAt;
    out.push_back(std::move(call));
    if (!Finished(c)) continue;
    TranscriptEvent result =
        event("tool", kKindToolResult, ClipToolText(c.result.empty() ? std::move(c.display) : std::move(c.result)));
    result.Tool = std::move(c.name);
    result.CallID = std::move(c.id);
    result.IsError = c.status == "error" || c.status == "cancelled";
    result.CreatedAt = at;
    out.push_back(std::move(result));
  }
  for (size_t i = first; i < out.size(); ++i)
    if (out[i].Role == "assistant") out[i].Model = m.model;
  if (first < out.size()) {
    auto& head = out[first];
    head.TokensIn = std::max<int64_t>(0, m.input - m.cached);
    head.CacheRead = m.cached;
    head.TokensOut = m.output + m.thought_tokens;
  }
}

// Where the final copy of a message is: a line of one of the chat's files
// and, for a message inside a {"$set":{"messages":[...]}} line, its place
// in that list (-1 for a line of its own).
struct MessageAt {
  uint32_t file = 0;
  size_t line = 0;
  int32_t index = -1;
};

// A chat's messages in order, each with where its final copy is.
class MessageIndex {
 public:
  // Within a file a later copy wins (`replace`); across the files of one
  // chat the first file that holds a message keeps it, since a resume's
  // second file only restarts the chat with a fresh copy of the context.
  void Put(const std::string& key, MessageAt at, bool replace) {
    auto it = pos_.find(key);
    if (it == pos_.end()) {
      pos_.emplace(key, entries_.size());
      entries_.emplace_back(key, at);
    } else if (replace) {
      entries_[it->second].second = at;
    }
  }
  // A {"$set":{"messages":[...]}} restating the list: the copies listed win
  // and messages new to the list take their place in it. Messages it leaves
  // out stay: the program restates a shortened list when a chat is resumed
  // in the minute it was started, and the chat's history is still whole.
  void Restate(std::vector<std::pair<std::string, MessageAt>> listed) {
    size_t insert_at = 0;  // after the last listed message already known
    for (auto& [key, at] : listed) {
      if (auto it = pos_.find(key); it != pos_.end()) {
        entries_[it->second].second = at;
        insert_at = it->second + 1;
        continue;
      }
      if (insert_at == entries_.size()) {
        pos_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), at);
      } else {
        entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(key), at);
        for (size_t i = insert_at; i < entries_.size(); ++i) pos_[entries_[i].first] = i;
      }
      ++insert_at;
    }
  }
  void MergeInto(MessageIndex& into) const {
    for (const auto& [key, at] : entries_) into.Put(key, at, false);
  }
  const std::vector<std::pair<std::string, MessageAt>>& Entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, MessageAt>> entries_;
  std::unordered_map<std::string, size_t> pos_;
};

// A message's key in the index: its id, or its place when it has none.
std::string KeyOf(std::string id, const MessageAt& at) {
  if (!id.empty()) return id;
  return fmt::format("\x1f{}:{}:{}", at.file, at.line, at.index);
}

// Indexes one file of a chat: message lines, and $set lines restating the
// message list.
Status IndexFile(JsonlReader& reader, const std::string& path, uint32_t file, MessageIndex& into) {
  MessageIndex local;
  auto st = reader.ForEachObject(path, [&](od::object& obj, bool&) -> error_code {
    const size_t line = reader.LineNumber();
    std::string id;
    bool is_message = false, has_list = false;
    std::vector<std::string> listed;
    auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
      if (k == "id") {
        is_message = true;
        return ReadString(v, id);
      }
      if (k == "type") is_message = true;
      if (k != "$set") return simdjson::SUCCESS;
      return ForEachMember(v, [&](std::string_view sk, od::value sv) -> error_code {
        if (sk != "messages") return simdjson::SUCCESS;
        od::array arr;
        if (auto e = sv.get_array().get(arr)) return e;
        has_list = true;
        for (auto item : arr) {
          od::value mv;
          if (auto e = item.get(mv)) return e;
          std::string mid;
          auto e = ForEachMember(mv, [&](std::string_view mk, od::value m) {
            return mk == "id" ? ReadString(m, mid) : simdjson::SUCCESS;
          });
          if (e) return e;
          listed.push_back(std::move(mid));
        }
        return simdjson::SUCCESS;
      });
    });
    if (e) return e;
    if (has_list) {
      std::vector<std::pair<std::string, MessageAt>> restated;
      for (size_t i = 0; i < listed.size(); ++i) {
        MessageAt at{file, line, static_cast<int32_t>(i)};
        restated.emplace_back(KeyOf(std::move(listed[i]), at), at);
      }
      local.Restate(std::move(restated));
    } else if (is_message) {
      MessageAt at{file, line, -1};
      local.Put(KeyOf(std::move(id), at), at, true);
    }
    return simdjson::SUCCESS;
  });
  local.MergeInto(into);
  return st;
}

// Streams a chat read from its files: a first pass finds where each
// message's final copy is, a second reads those copies in file order and
// hands their events over in message order, so only the messages read
// ahead of their turn are held.
Status StreamChatFiles(const std::vector<std::string>& paths, const std::function<bool(TranscriptEvent&&)>& on_event) {
  JsonlReader reader(kLineInitial, kChatLineCap);
  Status failed = Ok();
  MessageIndex index;
  for (uint32_t f = 0; f < paths.size(); ++f) {
    if (auto st = IndexFile(reader, paths[f], f, index); !st && failed) failed = st;
  }
  // file -> line -> (place in the line's list, position in the chat)
  std::vector<std::unordered_map<size_t, std::vector<std::pair<int32_t, size_t>>>> wanted(paths.size());
  const auto& order = index.Entries();
  for (size_t k = 0; k < order.size(); ++k) {
    const MessageAt& at = order[k].second;
    wanted[at.file][at.line].emplace_back(at.index, k);
  }

  std::map<size_t, std::vector<TranscriptEvent>> ready;
  size_t next = 0;
  bool stopped = false;
  auto hand_over = [&](bool all) {
    while (!stopped && !ready.empty() && (all || ready.begin()->first == next)) {
      for (auto& ev : ready.begin()->second)
        if (!on_event(std::move(ev))) {
          stopped = true;
          break;
        }
      next = ready.begin()->first + 1;
      ready.erase(ready.begin());
    }
  };
  Subparser sub;
  for (uint32_t f = 0; f < paths.size() && !stopped; ++f) {
    if (wanted[f].empty()) continue;
    auto st = reader.ForEachObject(paths[f], [&](od::object& obj, bool& stop) -> error_code {
      auto w = wanted[f].find(reader.LineNumber());
      if (w == wanted[f].end()) return simdjson::SUCCESS;
      // A message that does not read leaves its place empty.
      for (const auto& [i, k] : w->second) ready[k];
      auto take = [&](auto&& value, size_t k) {
        Message m;
        if (ReadMessage(value, sub, m) == simdjson::SUCCESS) AppendEvents(std::move(m), ready[k]);
      };
      if (w->second.front().first < 0) {
        take(obj, w->second.front().second);
      } else {
        std::unordered_map<int32_t, size_t> places(w->second.begin(), w->second.end());
        (void)ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
          if (k != "$set") return simdjson::SUCCESS;
          return ForEachMember(v, [&](std::string_view sk, od::value sv) -> error_code {
            if (sk != "messages") return simdjson::SUCCESS;
            od::array arr;
            if (auto e = sv.get_array().get(arr)) return e;
            int32_t i = 0;
            for (auto item : arr) {
              od::value mv;
              if (auto e = item.get(mv)) return e;
              if (auto p = places.find(i++); p != places.end()) take(mv, p->second);
            }
            return simdjson::SUCCESS;
          });
        });
      }
      hand_over(false);
      if (stopped) stop = true;
      return simdjson::SUCCESS;
    });
    if (!st && failed) failed = st;
  }
  hand_over(true);
  return failed;
}

// The chat a file belongs to, streamed whole.
Status StreamChat(const std::string& path, const std::function<bool(TranscriptEvent&&)>& on_event) {
  JsonlReader header_reader(kContextLineInitial, kContextLineCap);
  auto group = GroupOf(header_reader, ChatFolder(fs::ParentDir(path)), BaseName(path));
  return StreamChatFiles(group.paths, on_event);
}

// ---------------------------------------------------------------------------
// Discovery.

// The project folders of the root, sorted by name.
Result<std::vector<std::string>> ProjectNames(const std::string& root) {
  std::vector<std::string> names;
  DIR* d = opendir(root.c_str());
  if (!d) {
    if (errno == ENOENT) return names;
    return Fail("open " + root + ": " + fs::ErrnoText(errno));
  }
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The folders the program works in, by the name of their project folder,
// from its projects.json ({"projects":{"<dir>":"<name>"}}) beside the root.
class ProjectDirs {
 public:
  explicit ProjectDirs(std::string root) : root_(std::move(root)) {}
  // `.project_root` of the folder, else what projects.json names it for.
  // Either is read only as a regular file of its own, and only when small:
  // a link to another file (the server's environment, a system file) is
  // never read into the folder of a session.
  std::string DirOf(const std::string& folder_path, const std::string& name) {
    if (auto root = fs::ReadRegularFile(fs::JoinPath(folder_path, ".project_root"), kMaxPathFileBytes))
      return std::string(TrimSpace(*root));
    if (!loaded_) Load();
    auto it = dirs_.find(name);
    return it == dirs_.end() ? "" : it->second;
  }

 private:
  void Load() {
    loaded_ = true;
    auto text = fs::ReadRegularFile(fs::JoinPath(fs::ParentDir(root_), "projects.json"), kMaxProjectListBytes);
    if (!text) return;
    auto v = nlohmann::json::parse(*text, nullptr, false);
    if (!v.is_object() || !v.contains("projects") || !v["projects"].is_object()) return;
    for (const auto& [dir, name] : v["projects"].items())
      if (name.is_string()) dirs_.emplace(name.get<std::string>(), dir);
  }
  std::string root_;
  bool loaded_ = false;
  std::map<std::string, std::string> dirs_;
};

// The first text the user wrote in an older-layout folder: the log's first
// message, else that of the folder's oldest conversation log.
std::string ProjectFirstUserText(const std::vector<LogEntry>& log) {
  for (const auto& l : log)
    if (!IsBlank(metasession::SkipSessionContext(l.message))) return l.message;
  return "";
}

// The session of an older-layout project folder; none when our own run made it.
std::optional<ExternalSession> ScanProject(const std::string& path, const std::string& name, const struct stat& st,
                                           ProjectDirs& dirs) {
  ExternalSession s;
  s.Adapter = "gemini";
  s.ExternalRef = name;
  s.Path = path;
  s.Dir = dirs.DirOf(path, name);
  // A log too large to read leaves the folder's session without its details.
  auto log = ReadLog(fs::JoinPath(path, "logs.json")).value_or(std::vector<LogEntry>{});
  if (metasession::IsKelvraMeta(ProjectFirstUserText(log))) return std::nullopt;
  if (!log.empty()) {
    s.StartedAt = ParseRFC3339Ms(log.front().timestamp).value_or(0);
    s.UpdatedAt = ParseRFC3339Ms(log.back().timestamp).value_or(0);
    s.Title = std::string(CutBytes(TrimSpace(log.front().message), 80));
  }
  if (!s.UpdatedAt) s.UpdatedAt = MtimeMs(st);
  return s;
}

// The session of one chat; none when it holds nothing of the user's or the
// model's yet, is a subagent's, or our own run made it.
std::optional<ExternalSession> ScanChat(JsonlReader& reader, const ChatGroup& group, const std::string& folder_path,
                                        const std::string& folder_name, ProjectDirs& dirs) {
  ChatScan scan;
  for (const auto& p : group.paths) ScanChatFile(reader, p, scan);
  if (scan.session_id.empty() || scan.kind == "subagent" || !scan.has_content) return std::nullopt;
  if (metasession::IsKelvraMeta(scan.first_user)) return std::nullopt;
  ExternalSession s;
  s.Adapter = "gemini";
  s.ExternalRef = scan.session_id;
  s.Title = std::move(scan.summary);
  s.Dir = dirs.DirOf(folder_path, folder_name);
  s.Path = group.paths.front();
  s.StartedAt = scan.started;
  s.UpdatedAt = scan.updated ? scan.updated : group.mtime_ms;
  // Earlier versions of this reader kept the folder as one session holding
  // its newest chat: that row becomes this chat's.
  if (group.has_newest) s.FormerRef = folder_name;
  return s;
}

// An older-layout folder's transcript: its newest history file, else its
// newest chat, else its log.
Status StreamFolder(const std::string& dir, const std::function<bool(TranscriptEvent&&)>& on_event) {
  std::vector<std::string> candidates = ListMatching(fs::JoinPath(dir, "chats"), "", ".json");
  auto checkpoints = ListMatching(fs::JoinPath(dir, "checkpoints"), "", ".json");
  candidates.insert(candidates.end(), checkpoints.begin(), checkpoints.end());
  std::vector<TranscriptEvent> events;
  if (auto history = Newest(candidates); !history.empty()) {
    auto read = ReadHistory(history);
    if (!read) return Fail(read.error());
    events = std::move(*read);
  }
  if (events.empty()) {
    ChatFolder chats(fs::JoinPath(dir, "chats"));
    if (!chats.newest.empty()) return StreamChat(fs::JoinPath(chats.chats_dir, chats.newest), on_event);
    auto log = ReadLog(fs::JoinPath(dir, "logs.json"));
    if (!log) return Fail(log.error());
    for (auto& l : *log)
      events.push_back(NewEvent("user", kKindText, std::move(l.message), ParseRFC3339Ms(l.timestamp).value_or(0)));
  }
  for (auto& e : events)
    if (!on_event(std::move(e))) break;
  return Ok();
}

}  // namespace

// A chat file is a session; a folder of the older layout is one, with the
// folder itself (its entry changes when files come and go) and the files it
// reads as its sources.
Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  std::string root = TmpRootOrDefault();
  auto names = ProjectNames(root);
  if (!names) return Fail(names.error());
  std::vector<SourceFile> out;
  for (const auto& n : *names) {
    std::string path = fs::JoinPath(root, n);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto chats = ListChats(fs::JoinPath(path, "chats"));
    if (!chats.empty()) {
      for (auto& c : chats) out.push_back(std::move(c.file));
      continue;
    }
    if (!IsLegacyProject(path)) continue;
    out.push_back(SourceFileOf(path, st));
    auto walked = WalkFiles(path, [&](const std::string& file, const struct stat& fst) {
      if (IsProjectFile(std::string_view(file).substr(path.size() + 1))) out.push_back(SourceFileOf(file, fst));
    });
    if (!walked) return Fail(walked.error());
  }
  return out;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverInFiles(const std::vector<std::string>& paths) const {
  std::string root = TmpRootOrDefault();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The project folders the paths belong to, with the chat files named.
  std::map<std::string, std::vector<std::string>> folders;
  for (std::string_view p : paths) {
    if (!StartsWith(p, root) || p.size() <= root.size() + 1 || p[root.size()] != '/') continue;
    std::string_view rel = p.substr(root.size() + 1);
    size_t slash = rel.find('/');
    auto& chat_names = folders[std::string(rel.substr(0, slash))];
    if (slash == std::string_view::npos) continue;
    std::string_view inside = rel.substr(slash + 1);
    if (StartsWith(inside, "chats/") && IsChatName(inside.substr(6)) && inside.find('/', 6) == std::string_view::npos)
      chat_names.emplace_back(inside.substr(6));
  }
  ProjectDirs dirs(root);
  JsonlReader reader(kLineInitial, kChatLineCap);
  JsonlReader header_reader(kContextLineInitial, kContextLineCap);
  std::vector<ExternalSession> out;
  for (auto& [name, chat_names] : folders) {
    std::string path = fs::JoinPath(root, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    ChatFolder chats(fs::JoinPath(path, "chats"));
    if (chats.chats.empty()) {
      if (!IsLegacyProject(path)) continue;
      if (auto s = ScanProject(path, name, st, dirs)) out.push_back(std::move(*s));
      continue;
    }
    std::sort(chat_names.begin(), chat_names.end());
    std::set<std::string> seen;  // sessions reported, each once whichever of its files came
    for (const auto& chat : chat_names) {
      if (!chats.Has(chat)) continue;
      auto group = GroupOf(header_reader, chats, chat);
      if (group.session_id.empty() || !seen.insert(group.session_id).second) continue;
      if (auto s = ScanChat(reader, group, path, name, dirs)) out.push_back(std::move(*s));
    }
  }
  return out;
}

Status Adapter::StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const {
  if (ref.Path.empty()) return Fail(ErrNotSupported());
  struct stat st;
  if (::lstat(ref.Path.c_str(), &st) != 0) return Fail("gemini: " + ref.Path + ": " + fs::ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return StreamFolder(ref.Path, on_event);
  return StreamChat(ref.Path, on_event);
}

std::vector<WatchRoot> Adapter::WatchRoots() const {
  return {WatchRoot{TmpRootOrDefault(), {".jsonl", ".json"}, true}};
}

}  // namespace kelvra::adapter::gemini
